/*
 * Builds the partner's panels as labels named after their tabs and serves them by index from three
 * vectors. It records each host call in calls_ for tests to read and emits its four signals on
 * request. Panels are held through QPointer, so a panel deleted elsewhere reads as null. The
 * destructor frees only panels that never got a parent.
 */
#include "partner_panel.h"

#include <QtWidgets/QLabel>

#include "partner_panel_ids.h"

namespace {

// Build-time macros choose which variant this library is.
constexpr bool kSameWidget = PARTNER_PANEL_SAME_WIDGET;
constexpr bool kValid = PARTNER_PANEL_VALID;

// The label's text and object name are both the tab name, so tests can find a placed panel by
// object name. It has no parent until a host places it.
QWidget* MakePanel(const QString& name) {
  auto* panel = new QLabel(name);
  panel->setObjectName(name);
  return panel;
}

}  // namespace

PartnerPanel::PartnerPanel() {
  for (const char* name : partner_panel::kCfgTabNames) cfg_.append({MakePanel(name), name});
  doc_.append({MakePanel(partner_panel::kDocTabName), partner_panel::kDocTabName});
  img_.append({MakePanel(partner_panel::kImgTabName), partner_panel::kImgTabName});
  advanced_ = MakePanel(partner_panel::kAdvancedWidget);
}

PartnerPanel::~PartnerPanel() {
  // A host that placed a panel owns it now.
  for (const QVector<Panel>* panels : {&cfg_, &doc_, &img_}) {
    for (const Panel& panel : *panels) {
      // A parent's deletion frees any widget that has one; a widget already deleted reads as null
      // through QPointer and is skipped.
      if (panel.widget && !panel.widget->parent()) delete panel.widget;
    }
  }
  if (advanced_ && !advanced_->parent()) delete advanced_;
}

void PartnerPanel::setGuid(QString& guid) { calls_.append(QStringLiteral("setGuid:") + guid); }

void PartnerPanel::setModule_Instance(IDispatch*) { calls_.append(QStringLiteral("setModule_Instance")); }

// A new empty pixmap is returned on every call.
QPixmap* PartnerPanel::getImage(unsigned) const { return new QPixmap(); }

bool PartnerPanel::isValid() { return kValid; }

void PartnerPanel::notifyChanged() { calls_.append(QStringLiteral("notifyChanged")); }

QWidget* PartnerPanel::PanelAt(const QVector<Panel>& panels, unsigned index) {
  // Past the end the result is null; a widget that has been deleted also yields null.
  return index < static_cast<unsigned>(panels.size()) ? panels[index].widget.data() : nullptr;
}

const QString& PartnerPanel::TabNameAt(const QVector<Panel>& panels, unsigned index) const {
  // Past the end the result is none_, an empty member whose reference outlives the call.
  return index < static_cast<unsigned>(panels.size()) ? panels[index].tab_name : none_;
}

// In the same-widget variant every index reads entry 0, so index 5 gives the same widget as index
// 0.
QWidget* PartnerPanel::getDocPanelUI(unsigned index) const { return PanelAt(doc_, kSameWidget ? 0 : index); }

const QString& PartnerPanel::getDocPanelTabName(unsigned index) const {
  return TabNameAt(doc_, kSameWidget ? 0 : index);
}

QWidget* PartnerPanel::getImgPanelUI(unsigned index) const { return PanelAt(img_, index); }

const QString& PartnerPanel::getImgPanelTabName(unsigned index) const { return TabNameAt(img_, index); }

QWidget* PartnerPanel::getCfgPanelUI(unsigned index) const { return PanelAt(cfg_, index); }

const QString& PartnerPanel::getCfgPanelTabName(unsigned index) const { return TabNameAt(cfg_, index); }

void PartnerPanel::emitEachSignal() {
  // These are locals because invokeGlobalHelpTopic takes non-const references.
  QString topic = QStringLiteral("Feeder_Help.htm");
  QString subtopic = QStringLiteral("feeder_panel");
  emit moduleSettingsHaveChanged(this);
  emit moduleSettingsHaveChangedCapability(this, 1);
  emit invokeGlobalHelpTopic(topic, subtopic);
  emit moduleSetCapability(this, 2, 3, QStringLiteral("//Feeder"), QStringLiteral("On"));
}
