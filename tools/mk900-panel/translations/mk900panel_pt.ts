<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="pt" sourcelanguage="en">
<context>
    <name>panelhost::HostWindow</name>
    <message>
        <source>MK900 data source</source>
        <translation>Fonte de dados MK900</translation>
    </message>
    <message>
        <source>Scanner</source>
        <translation>Scanner</translation>
    </message>
    <message>
        <source>Refresh</source>
        <translation>Atualizar</translation>
    </message>
</context>
<context>
    <name>panelhost::SheetWindow</name>
    <message>
        <source>Scanner properties</source>
        <translation>Propriedades do scanner</translation>
    </message>
</context>
</TS>
