// The five interfaces by which a configuration host (the TWAIN data
// source's user interface, a partner scanner's plug-in, the panel tool)
// finds and drives a scanner's configuration module. Host and plug-in share
// these declarations, so their order and types are fixed: each interface's
// first virtual operation is its destructor, the rest follow in slot order.
//
// Each interface is known to Qt's interface system by an identifier: the
// prefix below followed by the interface's part. A module that lists the
// interfaces in Q_INTERFACES answers qobject_cast and qt_metacast for both
// the plain class name and the identifier.
//
// moduleSettingsHaveChanged and invokeGlobalHelpTopic are Qt signals of the
// module class: it declares them under `signals:` (with `override`) and moc
// writes their bodies.
#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtGui/QPixmap>
#include <QtWidgets/QWidget>

#include "platform/com_interfaces.h"

// The identifier prefix that host and plug-in share.
#define MK900_ZEL_INTERFACE_PREFIX "org.example.mk900.zel."
// IZelModuleBase's identifier, which a plug-in's metadata names.
#define MK900_ZEL_MODULE_IID MK900_ZEL_INTERFACE_PREFIX "IZelModule/1.1"

// The environment variable by which a host that only renders the pages to
// pictures tells the plug-in so ("1"): the pages then make no folders.
inline constexpr char kZelRenderOnlyVariable[] = "MK900_PANEL_RENDER_ONLY";

class IZelModuleBase {
 public:
  virtual ~IZelModuleBase() {}
  // The scanner's HAL class identifier as text.
  virtual void setGuid(QString& guid) = 0;
  // The scanner's COM object.
  virtual void setModule_Instance(IDispatch* instance) = 0;
  virtual int getModelCount() = 0;
  virtual QStringList getModelList() = 0;
  virtual const QString& getModelName() = 0;
  // A new pixmap that the caller owns.
  virtual QPixmap* getImage(unsigned index) const = 0;
  virtual bool isValid() = 0;
  virtual void notifyChanged() = 0;
  // Signals of the module class.
  virtual void moduleSettingsHaveChanged(QObject* module) = 0;
  virtual void invokeGlobalHelpTopic(QString& strTopic, QString& strSubtopic) = 0;
};

class IZelModuleScanner {
 public:
  virtual ~IZelModuleScanner() {}
  virtual const QString& getProductName() = 0;
  virtual const QString& getHeaderStyleSheet() = 0;
  virtual const QString& getFontName() = 0;
  virtual QString adjustString(QString text) = 0;
  virtual void applyString(QString text) = 0;
  virtual QWidget* getAdvancedDFDUI() const = 0;
};

class IZelModuleDocPanel {
 public:
  virtual ~IZelModuleDocPanel() {}
  virtual QWidget* getDocPanelUI(unsigned index) const = 0;
  virtual const QString& getDocPanelTabName(unsigned index) const = 0;
};

class IZelModuleImgPanel {
 public:
  virtual ~IZelModuleImgPanel() {}
  virtual QWidget* getImgPanelUI(unsigned index) const = 0;
  virtual const QString& getImgPanelTabName(unsigned index) const = 0;
};

class IZelModuleCfgPanel {
 public:
  virtual ~IZelModuleCfgPanel() {}
  virtual QWidget* getCfgPanelUI(unsigned index) const = 0;
  virtual const QString& getCfgPanelTabName(unsigned index) const = 0;
};

Q_DECLARE_INTERFACE(IZelModuleBase, MK900_ZEL_MODULE_IID)
Q_DECLARE_INTERFACE(IZelModuleScanner, MK900_ZEL_INTERFACE_PREFIX "IZelModuleScanner/1.2")
Q_DECLARE_INTERFACE(IZelModuleDocPanel, MK900_ZEL_INTERFACE_PREFIX "IZelModuleDocPanel/1.1")
Q_DECLARE_INTERFACE(IZelModuleImgPanel, MK900_ZEL_INTERFACE_PREFIX "IZelModuleImgPanel/1.1")
Q_DECLARE_INTERFACE(IZelModuleCfgPanel, MK900_ZEL_INTERFACE_PREFIX "IZelModuleCfgPanel/1.1")
