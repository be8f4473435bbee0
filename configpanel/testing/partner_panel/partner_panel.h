// PartnerPanel: the configuration plug-in of a sheet-feeder scanner of the
// family, as the MK900's module loads it when the scanner is paired. Its
// root object answers the five host interfaces with two configuration
// panels, one document panel, one image panel and an advanced widget,
// records the calls it gets and emits its four signals on request. It
// links Qt only.
//
// Built variants (partner_panel_ids.h): normal, one document widget for
// every index (PARTNER_PANEL_SAME_WIDGET=1), and invalid
// (PARTNER_PANEL_VALID=0).
#pragma once

#include <QtCore/QPointer>
#include <QtCore/QStringList>
#include <QtCore/QVector>

#include "configpanel/host_interfaces.h"
#include "platform/types.h"

class PartnerPanel : public QObject,
                     public IZelModuleBase,
                     public IZelModuleScanner,
                     public IZelModuleDocPanel,
                     public IZelModuleImgPanel,
                     public IZelModuleCfgPanel {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID MK900_ZEL_MODULE_IID)
  Q_INTERFACES(IZelModuleBase IZelModuleScanner IZelModuleDocPanel IZelModuleImgPanel IZelModuleCfgPanel)
  Q_PROPERTY(QStringList calls READ calls)

 public:
  PartnerPanel();
  // Deletes the panels that no host took.
  ~PartnerPanel() override;

  QStringList calls() const { return calls_; }

  void setGuid(QString& guid) override;
  void setModule_Instance(IDispatch* instance) override;
  int getModelCount() override { return 1; }
  QStringList getModelList() override { return {model_}; }
  const QString& getModelName() override { return model_; }
  QPixmap* getImage(unsigned index) const override;
  bool isValid() override;
  void notifyChanged() override;

  const QString& getProductName() override { return product_; }
  const QString& getHeaderStyleSheet() override { return none_; }
  const QString& getFontName() override { return none_; }
  QString adjustString(QString text) override { return text; }
  void applyString(QString) override {}
  QWidget* getAdvancedDFDUI() const override { return advanced_; }

  QWidget* getDocPanelUI(unsigned index) const override;
  const QString& getDocPanelTabName(unsigned index) const override;
  QWidget* getImgPanelUI(unsigned index) const override;
  const QString& getImgPanelTabName(unsigned index) const override;
  QWidget* getCfgPanelUI(unsigned index) const override;
  const QString& getCfgPanelTabName(unsigned index) const override;

 public slots:
  void emitEachSignal();

 signals:
  void moduleSettingsHaveChanged(QObject* module) override;
  void moduleSettingsHaveChangedCapability(QObject* module, int nCapability);
  void invokeGlobalHelpTopic(QString& strTopic, QString& strSubtopic) override;
  void moduleSetCapability(QObject* module, int nCapability, DWORD dwValue, QString strXMLPath, QString strVal);

 private:
  struct Panel {
    QPointer<QWidget> widget;
    QString tab_name;
  };
  // The panel `index` of `panels`; null beyond them.
  static QWidget* PanelAt(const QVector<Panel>& panels, unsigned index);
  const QString& TabNameAt(const QVector<Panel>& panels, unsigned index) const;

  QString model_ = QStringLiteral("SF20");
  QString product_ = QStringLiteral("Tarvo Sheetfeed 20");
  QString none_;
  QStringList calls_;
  QVector<Panel> cfg_;
  QVector<Panel> doc_;
  QVector<Panel> img_;
  QPointer<QWidget> advanced_;
};
