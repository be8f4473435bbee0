<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="it" sourcelanguage="en">
<context>
    <name>AppsConfig</name>
    <message>
        <source>Combine settings</source>
        <translation>Impostazioni di combinazione</translation>
    </message>
    <message>
        <source>&amp;Combine with:</source>
        <translation>&amp;Combina con:</translation>
    </message>
</context>
<context>
    <name>ZQScannerQTModule</name>
    <message>
        <source>Error Occurred</source>
        <translation>Si è verificato un errore</translation>
    </message>
    <message>
        <source>Input the number of minutes you want the scanner to wait before it goes into sleep mode</source>
        <translation>Immettere i minuti di attesa dello scanner prima del passaggio alla modalità sospensione</translation>
    </message>
    <message>
        <source>This value cannot be adjusted</source>
        <translation>Questo valore non può essere regolato</translation>
    </message>
    <message>
        <source>Save any changes in the sleep mode field</source>
        <translation>Salva le modifiche del campo Modalità sospensione</translation>
    </message>
    <message>
        <source>This value cannot be set</source>
        <translation>Questo valore non può essere impostato</translation>
    </message>
    <message>
        <source>Reset to the default sleep mode timeout</source>
        <translation>Ripristina il tempo predefinito della modalità sospensione</translation>
    </message>
    <message>
        <source>This value cannot be reset</source>
        <translation>Questo valore non può essere ripristinato</translation>
    </message>
    <message>
        <source>Select the optimization style for color correction
&quot;Printer&quot; will optimize the image for duplicating on a printer
&quot;Monitor&quot; will optimize the image for displaying on a monitor
  Note: images optimized for a monitor, when printed, will not match the original scanned item</source>
        <translation>Selezionare l&apos;ottimizzazione della correzione colore
&quot;Stampante&quot; ottimizza l&apos;immagine per la riproduzione su una stampante
&quot;Monitor&quot; ottimizza l&apos;immagine per la visualizzazione su un monitor
  Nota: le immagini ottimizzate per un monitor, se stampate, non corrisponderanno all&apos;originale scansionato</translation>
    </message>
    <message>
        <source>You need administrative privileges to change this setting.</source>
        <translation>Per modificare questa impostazione sono necessari privilegi di amministratore.</translation>
    </message>
    <message>
        <source>No connection with device</source>
        <translation>Nessuna connessione con il dispositivo</translation>
    </message>
    <message>
        <source>The scanner is in use by another application.</source>
        <translation>Lo scanner è in uso da un&apos;altra applicazione.</translation>
    </message>
    <message>
        <source>Error In Driver UI Module</source>
        <translation>Errore nel modulo di interfaccia del driver</translation>
    </message>
    <message>
        <source>Unable to load font &quot;%1&quot; from the resources.</source>
        <translation>Impossibile caricare il carattere &quot;%1&quot; dalle risorse.</translation>
    </message>
    <message>
        <source>NONE</source>
        <translation>NESSUNO</translation>
    </message>
    <message>
        <source>Select the scanner you want to use with the Tarvo Pagemoor 900</source>
        <translation>Selezionare lo scanner da usare con il Tarvo Pagemoor 900</translation>
    </message>
    <message>
        <source>Attention!</source>
        <translation>Attenzione!</translation>
    </message>
    <message>
        <source>Power cycle the scanner and click OK.</source>
        <translation>Spegnere e riaccendere lo scanner e fare clic su OK.</translation>
    </message>
    <message>
        <source>The settings could not be saved.</source>
        <translation>Impossibile salvare le impostazioni.</translation>
    </message>
    <message>
        <source>The scanner did not take the sleep time.</source>
        <translation>Lo scanner non ha accettato il tempo di sospensione.</translation>
    </message>
</context>
<context>
    <name>ZQScannerQTModuleConfigPanel</name>
    <message>
        <source>Firmware version:</source>
        <translation>Versione firmware:</translation>
    </message>
    <message>
        <source>Serial number:</source>
        <translation>Numero di serie:</translation>
    </message>
    <message>
        <source>LLD version:</source>
        <translation>Versione LLD:</translation>
    </message>
    <message>
        <source>Driver version:</source>
        <translation>Versione driver:</translation>
    </message>
    <message>
        <source>First scan on:</source>
        <translation>Prima scansione:</translation>
    </message>
    <message>
        <source>Total number of pages scanned:</source>
        <translation>Totale pagine scansionate:</translation>
    </message>
    <message>
        <source>Color correction:</source>
        <translation>Correzione colore:</translation>
    </message>
    <message>
        <source>Power settings</source>
        <translation>Impostazioni di alimentazione</translation>
    </message>
    <message>
        <source>&amp;Sleep mode:</source>
        <translation>&amp;Sospensione:</translation>
    </message>
    <message>
        <source> minute(s)</source>
        <translation> min</translation>
    </message>
    <message>
        <source>Turn lamp on</source>
        <translation>Accendi lampada</translation>
    </message>
    <message>
        <source>Turn lamp off</source>
        <translation>Spegni lampada</translation>
    </message>
    <message>
        <source>Reset device</source>
        <translation>Reimposta dispositivo</translation>
    </message>
    <message>
        <source>Default</source>
        <translation>Predefinito</translation>
    </message>
    <message>
        <source>Monitor</source>
        <translation>Monitor</translation>
    </message>
    <message>
        <source>Printer</source>
        <translation>Stampante</translation>
    </message>
    <message>
        <source>Sleep mode:</source>
        <translation>Sospensione:</translation>
    </message>
</context>
</TS>
