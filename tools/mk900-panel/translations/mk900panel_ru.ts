<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru" sourcelanguage="en">
<context>
    <name>panelhost::HostWindow</name>
    <message>
        <source>MK900 data source</source>
        <translation>Источник данных MK900</translation>
    </message>
    <message>
        <source>Scanner</source>
        <translation>Сканер</translation>
    </message>
    <message>
        <source>Refresh</source>
        <translation>Обновить</translation>
    </message>
</context>
<context>
    <name>panelhost::SheetWindow</name>
    <message>
        <source>Scanner properties</source>
        <translation>Свойства сканера</translation>
    </message>
</context>
</TS>
