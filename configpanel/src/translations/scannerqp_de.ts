<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de" sourcelanguage="en">
<context>
    <name>AppsConfig</name>
    <message>
        <source>Combine settings</source>
        <translation>Kombinationseinstellungen</translation>
    </message>
    <message>
        <source>&amp;Combine with:</source>
        <translation>&amp;Kombinieren mit:</translation>
    </message>
</context>
<context>
    <name>ZQScannerQTModule</name>
    <message>
        <source>Error Occurred</source>
        <translation>Fehler aufgetreten</translation>
    </message>
    <message>
        <source>Input the number of minutes you want the scanner to wait before it goes into sleep mode</source>
        <translation>Geben Sie ein, wie viele Minuten der Scanner wartet, bevor er in den Ruhemodus wechselt</translation>
    </message>
    <message>
        <source>This value cannot be adjusted</source>
        <translation>Dieser Wert kann nicht angepasst werden</translation>
    </message>
    <message>
        <source>Save any changes in the sleep mode field</source>
        <translation>Änderungen im Feld „Ruhemodus“ speichern</translation>
    </message>
    <message>
        <source>This value cannot be set</source>
        <translation>Dieser Wert kann nicht festgelegt werden</translation>
    </message>
    <message>
        <source>Reset to the default sleep mode timeout</source>
        <translation>Wartezeit des Ruhemodus auf den Standardwert zurücksetzen</translation>
    </message>
    <message>
        <source>This value cannot be reset</source>
        <translation>Dieser Wert kann nicht zurückgesetzt werden</translation>
    </message>
    <message>
        <source>Select the optimization style for color correction
&quot;Printer&quot; will optimize the image for duplicating on a printer
&quot;Monitor&quot; will optimize the image for displaying on a monitor
  Note: images optimized for a monitor, when printed, will not match the original scanned item</source>
        <translation>Wählen Sie die Optimierung der Farbkorrektur
„Drucker“ optimiert das Bild für die Vervielfältigung auf einem Drucker
„Monitor“ optimiert das Bild für die Anzeige auf einem Monitor
  Hinweis: Für einen Monitor optimierte Bilder stimmen gedruckt nicht mit der gescannten Vorlage überein</translation>
    </message>
    <message>
        <source>You need administrative privileges to change this setting.</source>
        <translation>Sie benötigen Administratorrechte, um diese Einstellung zu ändern.</translation>
    </message>
    <message>
        <source>No connection with device</source>
        <translation>Keine Verbindung zum Gerät</translation>
    </message>
    <message>
        <source>The scanner is in use by another application.</source>
        <translation>Der Scanner wird von einer anderen Anwendung verwendet.</translation>
    </message>
    <message>
        <source>Error In Driver UI Module</source>
        <translation>Fehler im Oberflächenmodul des Treibers</translation>
    </message>
    <message>
        <source>Unable to load font &quot;%1&quot; from the resources.</source>
        <translation>Die Schriftart „%1“ konnte nicht aus den Ressourcen geladen werden.</translation>
    </message>
    <message>
        <source>NONE</source>
        <translation>KEINER</translation>
    </message>
    <message>
        <source>Select the scanner you want to use with the Tarvo Pagemoor 900</source>
        <translation>Wählen Sie den Scanner, den Sie mit dem Tarvo Pagemoor 900 verwenden möchten</translation>
    </message>
    <message>
        <source>Attention!</source>
        <translation>Achtung!</translation>
    </message>
    <message>
        <source>Power cycle the scanner and click OK.</source>
        <translation>Schalten Sie den Scanner aus und wieder ein und klicken Sie auf OK.</translation>
    </message>
    <message>
        <source>The settings could not be saved.</source>
        <translation>Die Einstellungen konnten nicht gespeichert werden.</translation>
    </message>
    <message>
        <source>The scanner did not take the sleep time.</source>
        <translation>Der Scanner hat die Ruhezeit nicht übernommen.</translation>
    </message>
</context>
<context>
    <name>ZQScannerQTModuleConfigPanel</name>
    <message>
        <source>Firmware version:</source>
        <translation>Firmware-Version:</translation>
    </message>
    <message>
        <source>Serial number:</source>
        <translation>Seriennummer:</translation>
    </message>
    <message>
        <source>LLD version:</source>
        <translation>LLD-Version:</translation>
    </message>
    <message>
        <source>Driver version:</source>
        <translation>Treiberversion:</translation>
    </message>
    <message>
        <source>First scan on:</source>
        <translation>Erster Scan am:</translation>
    </message>
    <message>
        <source>Total number of pages scanned:</source>
        <translation>Gescannte Seiten insgesamt:</translation>
    </message>
    <message>
        <source>Color correction:</source>
        <translation>Farbkorrektur:</translation>
    </message>
    <message>
        <source>Power settings</source>
        <translation>Energieeinstellungen</translation>
    </message>
    <message>
        <source>&amp;Sleep mode:</source>
        <translation>&amp;Ruhemodus:</translation>
    </message>
    <message>
        <source> minute(s)</source>
        <translation> Minute(n)</translation>
    </message>
    <message>
        <source>Turn lamp on</source>
        <translation>Lampe einschalten</translation>
    </message>
    <message>
        <source>Turn lamp off</source>
        <translation>Lampe ausschalten</translation>
    </message>
    <message>
        <source>Reset device</source>
        <translation>Gerät zurücksetzen</translation>
    </message>
    <message>
        <source>Default</source>
        <translation>Standard</translation>
    </message>
    <message>
        <source>Monitor</source>
        <translation>Monitor</translation>
    </message>
    <message>
        <source>Printer</source>
        <translation>Drucker</translation>
    </message>
    <message>
        <source>Sleep mode:</source>
        <translation>Ruhemodus:</translation>
    </message>
</context>
</TS>
