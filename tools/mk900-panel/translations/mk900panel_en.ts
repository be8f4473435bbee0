<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="en">
<context>
    <name>panelhost::HostWindow</name>
    <message>
        <source>MK900 data source</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Scanner</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Refresh</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>panelhost::SheetWindow</name>
    <message>
        <source>Scanner properties</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
