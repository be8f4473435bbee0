<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr" sourcelanguage="en">
<context>
    <name>AppsConfig</name>
    <message>
        <source>Combine settings</source>
        <translation>Paramètres de combinaison</translation>
    </message>
    <message>
        <source>&amp;Combine with:</source>
        <translation>&amp;Combiner avec :</translation>
    </message>
</context>
<context>
    <name>ZQScannerQTModule</name>
    <message>
        <source>Error Occurred</source>
        <translation>Une erreur s&apos;est produite</translation>
    </message>
    <message>
        <source>Input the number of minutes you want the scanner to wait before it goes into sleep mode</source>
        <translation>Saisissez le nombre de minutes d&apos;attente du scanner avant son passage en mode veille</translation>
    </message>
    <message>
        <source>This value cannot be adjusted</source>
        <translation>Cette valeur ne peut pas être ajustée</translation>
    </message>
    <message>
        <source>Save any changes in the sleep mode field</source>
        <translation>Enregistrer les modifications du champ Mode veille</translation>
    </message>
    <message>
        <source>This value cannot be set</source>
        <translation>Cette valeur ne peut pas être définie</translation>
    </message>
    <message>
        <source>Reset to the default sleep mode timeout</source>
        <translation>Rétablir le délai par défaut du mode veille</translation>
    </message>
    <message>
        <source>This value cannot be reset</source>
        <translation>Cette valeur ne peut pas être réinitialisée</translation>
    </message>
    <message>
        <source>Select the optimization style for color correction
&quot;Printer&quot; will optimize the image for duplicating on a printer
&quot;Monitor&quot; will optimize the image for displaying on a monitor
  Note: images optimized for a monitor, when printed, will not match the original scanned item</source>
        <translation>Sélectionnez l&apos;optimisation de la correction des couleurs
« Imprimante » optimise l&apos;image pour la reproduction sur une imprimante
« Écran » optimise l&apos;image pour l&apos;affichage sur un écran
  Remarque : une image optimisée pour un écran ne correspondra pas à l&apos;original numérisé une fois imprimée</translation>
    </message>
    <message>
        <source>You need administrative privileges to change this setting.</source>
        <translation>Vous devez disposer de droits d&apos;administrateur pour modifier ce paramètre.</translation>
    </message>
    <message>
        <source>No connection with device</source>
        <translation>Aucune connexion avec l&apos;appareil</translation>
    </message>
    <message>
        <source>The scanner is in use by another application.</source>
        <translation>Le scanner est utilisé par une autre application.</translation>
    </message>
    <message>
        <source>Error In Driver UI Module</source>
        <translation>Erreur dans le module d&apos;interface du pilote</translation>
    </message>
    <message>
        <source>Unable to load font &quot;%1&quot; from the resources.</source>
        <translation>Impossible de charger la police « %1 » depuis les ressources.</translation>
    </message>
    <message>
        <source>NONE</source>
        <translation>AUCUN</translation>
    </message>
    <message>
        <source>Select the scanner you want to use with the Tarvo Pagemoor 900</source>
        <translation>Sélectionnez le scanner à utiliser avec le Tarvo Pagemoor 900</translation>
    </message>
    <message>
        <source>Attention!</source>
        <translation>Attention !</translation>
    </message>
    <message>
        <source>Power cycle the scanner and click OK.</source>
        <translation>Éteignez puis rallumez le scanner et cliquez sur OK.</translation>
    </message>
    <message>
        <source>The settings could not be saved.</source>
        <translation>Les paramètres n&apos;ont pas pu être enregistrés.</translation>
    </message>
    <message>
        <source>The scanner did not take the sleep time.</source>
        <translation>Le scanner n&apos;a pas accepté le délai de mise en veille.</translation>
    </message>
</context>
<context>
    <name>ZQScannerQTModuleConfigPanel</name>
    <message>
        <source>Firmware version:</source>
        <translation>Version du firmware :</translation>
    </message>
    <message>
        <source>Serial number:</source>
        <translation>Numéro de série :</translation>
    </message>
    <message>
        <source>LLD version:</source>
        <translation>Version LLD :</translation>
    </message>
    <message>
        <source>Driver version:</source>
        <translation>Version du pilote :</translation>
    </message>
    <message>
        <source>First scan on:</source>
        <translation>Première numérisation :</translation>
    </message>
    <message>
        <source>Total number of pages scanned:</source>
        <translation>Nombre total de pages numérisées :</translation>
    </message>
    <message>
        <source>Color correction:</source>
        <translation>Correction couleur :</translation>
    </message>
    <message>
        <source>Power settings</source>
        <translation>Paramètres d&apos;alimentation</translation>
    </message>
    <message>
        <source>&amp;Sleep mode:</source>
        <translation>Mode &amp;veille :</translation>
    </message>
    <message>
        <source> minute(s)</source>
        <translation> min</translation>
    </message>
    <message>
        <source>Turn lamp on</source>
        <translation>Allumer la lampe</translation>
    </message>
    <message>
        <source>Turn lamp off</source>
        <translation>Éteindre la lampe</translation>
    </message>
    <message>
        <source>Reset device</source>
        <translation>Réinitialiser l&apos;appareil</translation>
    </message>
    <message>
        <source>Default</source>
        <translation>Par défaut</translation>
    </message>
    <message>
        <source>Monitor</source>
        <translation>Écran</translation>
    </message>
    <message>
        <source>Printer</source>
        <translation>Imprimante</translation>
    </message>
    <message>
        <source>Sleep mode:</source>
        <translation>Mode veille :</translation>
    </message>
</context>
</TS>
