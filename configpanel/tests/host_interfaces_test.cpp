// The host interfaces: a probe that implements all five (each slot with
// `override`, so the compiler checks every signature against the shared
// declarations), and the casts by which a host finds them by plain name and
// by identifier.
#include <gtest/gtest.h>

#include "configpanel/host_interfaces.h"
#include "qt_application.h"
#include "test_module.h"

namespace {

// Implements all five host interfaces with empty bodies. Every const QString& getter returns
// text_, so the reference stays valid for as long as the probe lives.
class InterfaceProbe : public QObject,
                       public IZelModuleBase,
                       public IZelModuleScanner,
                       public IZelModuleDocPanel,
                       public IZelModuleImgPanel,
                       public IZelModuleCfgPanel {
  Q_OBJECT
  Q_INTERFACES(IZelModuleBase IZelModuleScanner IZelModuleDocPanel IZelModuleImgPanel IZelModuleCfgPanel)

 public:
  void setGuid(QString&) override {}
  void setModule_Instance(IDispatch*) override {}
  int getModelCount() override { return 0; }
  QStringList getModelList() override { return {}; }
  const QString& getModelName() override { return text_; }
  QPixmap* getImage(unsigned) const override { return nullptr; }
  bool isValid() override { return true; }
  void notifyChanged() override {}
  const QString& getProductName() override { return text_; }
  const QString& getHeaderStyleSheet() override { return text_; }
  const QString& getFontName() override { return text_; }
  QString adjustString(QString text) override { return text; }
  void applyString(QString) override {}
  QWidget* getAdvancedDFDUI() const override { return nullptr; }
  QWidget* getDocPanelUI(unsigned) const override { return nullptr; }
  const QString& getDocPanelTabName(unsigned) const override { return text_; }
  QWidget* getImgPanelUI(unsigned) const override { return nullptr; }
  const QString& getImgPanelTabName(unsigned) const override { return text_; }
  QWidget* getCfgPanelUI(unsigned) const override { return nullptr; }
  const QString& getCfgPanelTabName(unsigned) const override { return text_; }

 signals:
  // Declared only: moc generates the signal bodies from the #include of host_interfaces_test.moc
  // at the end of the file.
  void moduleSettingsHaveChanged(QObject* module) override;
  void invokeGlobalHelpTopic(QString& strTopic, QString& strSubtopic) override;

 private:
  QString text_;
};

TEST(HostInterfacesTest, HostsFindEachInterfaceByNameAndByIdentifier) {
  InterfaceProbe probe;
  // With several bases, each interface pointer may differ from &probe. Each entry holds the
  // adjusted pointer that qt_metacast must return.
  const std::pair<const char*, void*> faces[] = {
      {"IZelModuleBase", static_cast<IZelModuleBase*>(&probe)},
      {"IZelModuleScanner", static_cast<IZelModuleScanner*>(&probe)},
      {"IZelModuleDocPanel", static_cast<IZelModuleDocPanel*>(&probe)},
      {"IZelModuleImgPanel", static_cast<IZelModuleImgPanel*>(&probe)},
      {"IZelModuleCfgPanel", static_cast<IZelModuleCfgPanel*>(&probe)},
  };
  // In the same order as faces, so index i pairs a name with its identifier. The base interface's
  // identifier is IZelModule/1.1, not IZelModuleBase.
  const char* identifiers[] = {
      "org.example.mk900.zel.IZelModule/1.1",         "org.example.mk900.zel.IZelModuleScanner/1.2",
      "org.example.mk900.zel.IZelModuleDocPanel/1.1", "org.example.mk900.zel.IZelModuleImgPanel/1.1",
      "org.example.mk900.zel.IZelModuleCfgPanel/1.1",
  };
  for (size_t i = 0; i < std::size(faces); ++i) {
    EXPECT_EQ(probe.qt_metacast(faces[i].first), faces[i].second) << faces[i].first;
    EXPECT_EQ(probe.qt_metacast(identifiers[i]), faces[i].second) << identifiers[i];
  }
  QObject* object = &probe;
  EXPECT_EQ(qobject_cast<IZelModuleBase*>(object), faces[0].second);
  EXPECT_EQ(qobject_cast<IZelModuleCfgPanel*>(object), faces[4].second);
  // The bare short name "IZelModule" without the identifier form is not answered.
  EXPECT_EQ(probe.qt_metacast("IZelModule"), nullptr);
}

TEST(HostInterfacesTest, TheModuleBaseAnswersItsTwoInterfaces) {
  // Runs before the module is made, because the module is a QWidget (see the last cast) and Qt
  // builds no widget without an application object.
  TestApplication();
  TestModule module;
  QObject* object = &module;
  EXPECT_EQ(object->qt_metacast("CZQScannerQTModuleBase"), static_cast<CZQScannerQTModuleBase*>(&module));
  EXPECT_EQ(object->qt_metacast("IZelModuleBase"), static_cast<IZelModuleBase*>(&module));
  EXPECT_EQ(object->qt_metacast("org.example.mk900.zel.IZelModule/1.1"), static_cast<IZelModuleBase*>(&module));
  EXPECT_EQ(object->qt_metacast("IZelModuleScanner"), static_cast<IZelModuleScanner*>(&module));
  EXPECT_EQ(qobject_cast<IZelModuleScanner*>(object), static_cast<IZelModuleScanner*>(&module));
  // The module base answers only the base and scanner interfaces, not the config-panel one.
  EXPECT_EQ(object->qt_metacast("IZelModuleCfgPanel"), nullptr);
  EXPECT_EQ(object->qt_metacast("QWidget"), static_cast<QWidget*>(&module));
  // The signals reach the host through the interface.
  int changes = 0;
  // The counter rises only for emissions whose argument is the module itself.
  QObject::connect(&module, &TestModule::moduleSettingsHaveChanged, [&](QObject* from) { changes += from == &module; });
  // Emitting through an IZelModuleBase reference still reaches the connection made on TestModule's
  // signal, so hosts holding only the interface receive it.
  static_cast<IZelModuleBase&>(module).moduleSettingsHaveChanged(&module);
  EXPECT_EQ(changes, 1);
}

}  // namespace

#include "host_interfaces_test.moc"
