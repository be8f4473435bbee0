<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru" sourcelanguage="en">
<context>
    <name>CZQScannerQTModuleBase</name>
    <message>
        <source>Default settings</source>
        <translation>По умолчанию</translation>
    </message>
    <message>
        <source>Last used settings</source>
        <translation>Последние настройки</translation>
    </message>
    <message>
        <source>Attention!</source>
        <translation>Внимание!</translation>
    </message>
    <message>
        <source>Power cycle the scanner and click OK.</source>
        <translation>Выключите и снова включите сканер, затем нажмите OK.</translation>
    </message>
    <message>
        <source>Error Occurred</source>
        <translation>Произошла ошибка</translation>
    </message>
    <message>
        <source>The settings could not be saved.</source>
        <translation>Не удалось сохранить настройки.</translation>
    </message>
    <message>
        <source>This will change WIA driver behaviour. Do you want to continue?</source>
        <translation>Это изменит работу драйвера WIA. Продолжить?</translation>
    </message>
</context>
<context>
    <name>DriversConfig</name>
    <message>
        <source>General</source>
        <translation>Общие</translation>
    </message>
    <message>
        <source>Select to prevent the interface options from being changed by a user.</source>
        <translation>Запретить пользователям изменять параметры интерфейса.</translation>
    </message>
    <message>
        <source>Lock settings</source>
        <translation>Заблокировать настройки</translation>
    </message>
    <message>
        <source>Default preset:</source>
        <translation>Профиль:</translation>
    </message>
    <message>
        <source>Select the profile to use when the interface options are locked.</source>
        <translation>Выберите профиль, который используется при заблокированных параметрах интерфейса.</translation>
    </message>
    <message>
        <source>TWAIN driver</source>
        <translation>Драйвер TWAIN</translation>
    </message>
    <message>
        <source>Scanning and transfer starts when the scanner detects media.</source>
        <translation>Сканирование и передача начинаются, когда сканер обнаруживает документ.</translation>
    </message>
    <message>
        <source>Auto transfer</source>
        <translation>Автоматическая передача</translation>
    </message>
    <message>
        <source>The interface closes automatically when scanning is complete.</source>
        <translation>Интерфейс закрывается автоматически по окончании сканирования.</translation>
    </message>
    <message>
        <source>Auto close on transfer</source>
        <translation>Закрывать после передачи</translation>
    </message>
    <message>
        <source>For use with applications that do not normally support UI-less mode.</source>
        <translation>Для приложений, которые обычно не поддерживают режим без интерфейса.</translation>
    </message>
    <message>
        <source>Force UI-less</source>
        <translation>Всегда без интерфейса</translation>
    </message>
    <message>
        <source>The default preset will override any changes made by the calling application.</source>
        <translation>Профиль по умолчанию заменяет любые изменения вызывающего приложения.</translation>
    </message>
    <message>
        <source>Preset overrides capabilities</source>
        <translation>Приоритет профиля</translation>
    </message>
    <message>
        <source>Prevents the driver from opening if the scanner is not connected.</source>
        <translation>Не даёт драйверу открыться, если сканер не подключён.</translation>
    </message>
    <message>
        <source>Fail open if scanner not present</source>
        <translation>Не открывать без сканера</translation>
    </message>
    <message>
        <source>Allows the user to specify the type of compression used.</source>
        <translation>Позволяет пользователю выбрать тип сжатия.</translation>
    </message>
    <message>
        <source>Enable user compression</source>
        <translation>Выбор сжатия</translation>
    </message>
    <message>
        <source>Compression settings will be saved and loaded from presets and last used settings.</source>
        <translation>Параметры сжатия сохраняются в профилях и последних настройках и загружаются из них.</translation>
    </message>
    <message>
        <source>Remember compression</source>
        <translation>Запоминать сжатие</translation>
    </message>
    <message>
        <source>Return default value if there is a TWCC_CAPSEQERROR error</source>
        <translation>Возвращать значение по умолчанию при ошибке TWCC_CAPSEQERROR</translation>
    </message>
    <message>
        <source>Suppress TWCC_CAPSEQERROR</source>
        <translation>Подавлять TWCC_CAPSEQERROR</translation>
    </message>
    <message>
        <source>WIA driver</source>
        <translation>Драйвер WIA</translation>
    </message>
    <message>
        <source>Use the Microsoft WIA interface instead of the scanner&apos;s custom interface.</source>
        <translation>Использовать интерфейс WIA от Microsoft вместо собственного интерфейса сканера.</translation>
    </message>
    <message>
        <source>Use default WIA UI</source>
        <translation>Стандартный интерфейс WIA</translation>
    </message>
    <message>
        <source>Select to display the scanner&apos;s custom interface in WIA 1.0 applications.</source>
        <translation>Показывать собственный интерфейс сканера в приложениях WIA 1.0.</translation>
    </message>
    <message>
        <source>Emulate WIA 1.0</source>
        <translation>Эмулировать WIA 1.0</translation>
    </message>
</context>
<context>
    <name>Global</name>
    <message>
        <source>Device settings</source>
        <translation>Настройки устройства</translation>
    </message>
    <message>
        <source>Driver settings</source>
        <translation>Настройки драйвера</translation>
    </message>
    <message>
        <source>Application settings</source>
        <translation>Настройки приложений</translation>
    </message>
</context>
<context>
    <name>ZQScannerQTModuleConfigPanel</name>
    <message>
        <source>This option can only be changed when the scanner properties windows are opened from the Windows Control Panel.</source>
        <translation>Этот параметр можно изменить, только если свойства сканера открыты из панели управления Windows.</translation>
    </message>
    <message>
        <source>You need administrative privileges to change this setting.</source>
        <translation>Для изменения этой настройки нужны права администратора.</translation>
    </message>
</context>
</TS>
