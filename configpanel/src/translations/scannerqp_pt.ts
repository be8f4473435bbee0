<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="pt" sourcelanguage="en">
<context>
    <name>AppsConfig</name>
    <message>
        <source>Combine settings</source>
        <translation>Configurações de combinação</translation>
    </message>
    <message>
        <source>&amp;Combine with:</source>
        <translation>&amp;Combinar com:</translation>
    </message>
</context>
<context>
    <name>ZQScannerQTModule</name>
    <message>
        <source>Error Occurred</source>
        <translation>Ocorreu um erro</translation>
    </message>
    <message>
        <source>Input the number of minutes you want the scanner to wait before it goes into sleep mode</source>
        <translation>Digite quantos minutos o scanner deve aguardar antes de entrar no modo de suspensão</translation>
    </message>
    <message>
        <source>This value cannot be adjusted</source>
        <translation>Este valor não pode ser ajustado</translation>
    </message>
    <message>
        <source>Save any changes in the sleep mode field</source>
        <translation>Salvar as alterações do campo Modo de suspensão</translation>
    </message>
    <message>
        <source>This value cannot be set</source>
        <translation>Este valor não pode ser definido</translation>
    </message>
    <message>
        <source>Reset to the default sleep mode timeout</source>
        <translation>Restaurar o tempo padrão do modo de suspensão</translation>
    </message>
    <message>
        <source>This value cannot be reset</source>
        <translation>Este valor não pode ser restaurado</translation>
    </message>
    <message>
        <source>Select the optimization style for color correction
&quot;Printer&quot; will optimize the image for duplicating on a printer
&quot;Monitor&quot; will optimize the image for displaying on a monitor
  Note: images optimized for a monitor, when printed, will not match the original scanned item</source>
        <translation>Selecione a otimização da correção de cor
&quot;Impressora&quot; otimiza a imagem para reprodução em uma impressora
&quot;Monitor&quot; otimiza a imagem para exibição em um monitor
  Observação: imagens otimizadas para monitor, quando impressas, não corresponderão ao original digitalizado</translation>
    </message>
    <message>
        <source>You need administrative privileges to change this setting.</source>
        <translation>Você precisa de privilégios de administrador para alterar esta configuração.</translation>
    </message>
    <message>
        <source>No connection with device</source>
        <translation>Sem conexão com o dispositivo</translation>
    </message>
    <message>
        <source>The scanner is in use by another application.</source>
        <translation>O scanner está sendo usado por outro aplicativo.</translation>
    </message>
    <message>
        <source>Error In Driver UI Module</source>
        <translation>Erro no módulo de interface do controlador</translation>
    </message>
    <message>
        <source>Unable to load font &quot;%1&quot; from the resources.</source>
        <translation>Não foi possível carregar a fonte &quot;%1&quot; dos recursos.</translation>
    </message>
    <message>
        <source>NONE</source>
        <translation>NENHUM</translation>
    </message>
    <message>
        <source>Select the scanner you want to use with the Tarvo Pagemoor 900</source>
        <translation>Selecione o scanner que deseja usar com o Tarvo Pagemoor 900</translation>
    </message>
    <message>
        <source>Attention!</source>
        <translation>Atenção!</translation>
    </message>
    <message>
        <source>Power cycle the scanner and click OK.</source>
        <translation>Desligue e ligue novamente o scanner e clique em OK.</translation>
    </message>
    <message>
        <source>The settings could not be saved.</source>
        <translation>Não foi possível salvar as configurações.</translation>
    </message>
    <message>
        <source>The scanner did not take the sleep time.</source>
        <translation>O scanner não aceitou o tempo de suspensão.</translation>
    </message>
</context>
<context>
    <name>ZQScannerQTModuleConfigPanel</name>
    <message>
        <source>Firmware version:</source>
        <translation>Versão do firmware:</translation>
    </message>
    <message>
        <source>Serial number:</source>
        <translation>Número de série:</translation>
    </message>
    <message>
        <source>LLD version:</source>
        <translation>Versão do LLD:</translation>
    </message>
    <message>
        <source>Driver version:</source>
        <translation>Versão do controlador:</translation>
    </message>
    <message>
        <source>First scan on:</source>
        <translation>Primeira digitalização:</translation>
    </message>
    <message>
        <source>Total number of pages scanned:</source>
        <translation>Total de páginas digitalizadas:</translation>
    </message>
    <message>
        <source>Color correction:</source>
        <translation>Correção de cor:</translation>
    </message>
    <message>
        <source>Power settings</source>
        <translation>Configurações de energia</translation>
    </message>
    <message>
        <source>&amp;Sleep mode:</source>
        <translation>&amp;Suspensão:</translation>
    </message>
    <message>
        <source> minute(s)</source>
        <translation> min</translation>
    </message>
    <message>
        <source>Turn lamp on</source>
        <translation>Ligar a lâmpada</translation>
    </message>
    <message>
        <source>Turn lamp off</source>
        <translation>Desligar a lâmpada</translation>
    </message>
    <message>
        <source>Reset device</source>
        <translation>Redefinir o dispositivo</translation>
    </message>
    <message>
        <source>Default</source>
        <translation>Padrão</translation>
    </message>
    <message>
        <source>Monitor</source>
        <translation>Monitor</translation>
    </message>
    <message>
        <source>Printer</source>
        <translation>Impressora</translation>
    </message>
    <message>
        <source>Sleep mode:</source>
        <translation>Suspensão:</translation>
    </message>
</context>
</TS>
