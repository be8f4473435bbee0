<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="it" sourcelanguage="en">
<context>
    <name>panelhost::HostWindow</name>
    <message>
        <source>MK900 data source</source>
        <translation>Origine dati MK900</translation>
    </message>
    <message>
        <source>Scanner</source>
        <translation>Scanner</translation>
    </message>
    <message>
        <source>Refresh</source>
        <translation>Aggiorna</translation>
    </message>
</context>
<context>
    <name>panelhost::SheetWindow</name>
    <message>
        <source>Scanner properties</source>
        <translation>Proprietà dello scanner</translation>
    </message>
</context>
</TS>
