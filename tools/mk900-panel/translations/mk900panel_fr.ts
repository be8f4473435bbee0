<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr" sourcelanguage="en">
<context>
    <name>panelhost::HostWindow</name>
    <message>
        <source>MK900 data source</source>
        <translation>Source de données MK900</translation>
    </message>
    <message>
        <source>Scanner</source>
        <translation>Scanner</translation>
    </message>
    <message>
        <source>Refresh</source>
        <translation>Actualiser</translation>
    </message>
</context>
<context>
    <name>panelhost::SheetWindow</name>
    <message>
        <source>Scanner properties</source>
        <translation>Propriétés du scanner</translation>
    </message>
</context>
</TS>
