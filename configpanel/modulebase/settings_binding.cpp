// Settings binding: items of the scanner's settings document shown in
// widgets, and widget values and choices applied back to the scanner.
#include <QtCore/QLocale>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDoubleSpinBox>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QSlider>
#include <QtWidgets/QSpinBox>
#include <algorithm>
#include <climits>
#include <optional>

#include "common/utilities.h"
#include "common/xml_store.h"
#include "module_base.h"
#include "platform/bstr.h"

namespace {

// Appended to an item path to reach the Range node, whose attributes carry Minimum, Maximum and
// Step and whose text is the value.
constexpr char16_t kRangeValue[] = u"/Range/Value";
// Selects the item's Enum value marked current; the binders read its text as the item's setting.
constexpr char16_t kCurrentValue[] = u"/Enum/Value[@IsCurrent='true']";

std::u16string Utf16(const QString& text) { return text.toStdU16String(); }

// Moves the store to the first node at the path; later GetText, GetAttribute and SetAttribute
// calls act on that node.
bool Seek(MSXML6StoreSTL& store, const QString& path) { return store.Seek(Utf16(path).c_str()); }

// The text of the first node at `path`; null when there is none.
std::optional<QString> TextAt(MSXML6StoreSTL& store, const QString& path) {
  std::u16string text;
  // A missing node and a node without text both give null, so callers treat them alike as
  // unsupported.
  if (!Seek(store, path) || !store.GetText(text)) return std::nullopt;
  return QString::fromStdU16String(text);
}

// Reads from whatever node the last successful Seek left the store on.
std::optional<QString> Attribute(MSXML6StoreSTL& store, const char16_t* name) {
  std::u16string text;
  if (!store.GetAttribute(name, text)) return std::nullopt;
  return QString::fromStdU16String(text);
}

// How many nodes `path` selects.
int Count(MSXML6StoreSTL& store, const QString& path) {
  int count = 0;
  // Gives 0 when nothing matches; each SeekNextMatch moves the store on, so nothing should read
  // from it afterwards without a new Seek.
  for (bool found = Seek(store, path); found; found = store.SeekNextMatch()) ++count;
  return count;
}

// A decimal integer as the store reads one: leading digits, else 0.
int IntegerOf(const QString& text) {
  const std::u16string digits = Utf16(text.trimmed());
  // Keeps an optional sign and the digits after it: " 300dpi" reads 300, "+5" reads 5, and "abc"
  // or a bare "-" read 0.
  size_t end = digits.empty() || (digits[0] != u'-' && digits[0] != u'+') ? 0 : 1;
  while (end < digits.size() && digits[end] >= u'0' && digits[end] <= u'9') ++end;
  bool ok = false;
  const long long value = QString::fromStdU16String(digits.substr(0, end)).toLongLong(&ok);
  // Values beyond int are clamped, so "9999999999" reads as INT_MAX.
  return ok ? static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX)) : 0;
}

// A fraction with a point, whatever the user's locale.
double FractionOf(const QString& text) { return QLocale::c().toDouble(text.trimmed()); }

// The widget and every non-null related widget get the same tip.
void DisableWith(QWidget* widget, const QList<QWidget*>& related, const QString& tip) {
  for (QWidget* each : QList<QWidget*>{widget} + related) {
    if (!each) continue;
    each->setEnabled(false);
    each->setToolTip(tip);
  }
}

void FinishWith(QWidget* widget, const QList<QWidget*>& related, bool changeable, const QString& normalTip,
                const QString& fixedTip) {
  // The main widget carries the normal or the fixed tip; related widgets get no tip while
  // changeable and the fixed tip otherwise.
  widget->setEnabled(changeable);
  widget->setToolTip(changeable ? normalTip : fixedTip);
  for (QWidget* each : related) {
    if (!each) continue;
    each->setEnabled(changeable);
    each->setToolTip(changeable ? QString() : fixedTip);
  }
}

template <class... Kinds>
bool IsOneOf(QWidget* widget) {
  // qobject_cast also matches subclasses of the listed kinds.
  return (qobject_cast<Kinds*>(widget) || ...);
}

// Shows `index` in a combo box, check box (checked for 1) or list.
void ShowIndex(QWidget* widget, int index) {
  // The three kinds are unrelated, so at most one of these lines acts; an index of -1 leaves the
  // combo box with no current item, clears the list's current row and unchecks the box.
  if (auto* combo = qobject_cast<QComboBox*>(widget)) combo->setCurrentIndex(index);
  if (auto* check = qobject_cast<QCheckBox*>(widget)) check->setChecked(index == 1);
  if (auto* list = qobject_cast<QListWidget*>(widget)) list->setCurrentRow(index);
}

// Sets IsCurrent of each value of the item's Enum; false at the first
// value the item lacks.
bool SetChoices(MSXML6StoreSTL& store, const QString& itemPath, const CZQScannerQTModuleBase::ChoiceFlags& choices) {
  // QMap iterates in key order, so with keys "Off" and "On", Off is set first; the first failure
  // returns false with earlier values already changed in the store.
  for (auto choice = choices.cbegin(); choice != choices.cend(); ++choice) {
    if (!Seek(store, itemPath + "/Enum/Value[.='" + choice.key() + "']") ||
        !store.SetAttribute(u"IsCurrent", choice.value() ? u"true" : u"false")) {
      return false;
    }
  }
  return true;
}

}  // namespace

HRESULT CZQScannerQTModuleBase::BindRangeWidget(MSXML6StoreSTL& store, const QString& itemPath, QWidget* widget,
                                                const QList<QWidget*>& related, bool enabled, const QString& normalTip,
                                                const QString& disabledTip, const QString& fixedTip,
                                                const QString& unsupportedTip, bool integer) {
  // The widget's kind is checked only after the enabled test, so a disabled call succeeds for any
  // non-null widget.
  if (!widget) return E_INVALIDARG;
  if (!enabled) {
    DisableWith(widget, related, disabledTip);
    return S_OK;
  }
  if (!IsOneOf<QSpinBox, QSlider, QDoubleSpinBox>(widget)) return E_INVALIDARG;
  // A successful Seek leaves the store on the Value node that the attribute and text reads below
  // use.
  if (!Seek(store, itemPath + QString::fromUtf16(kRangeValue))) {
    DisableWith(widget, related, unsupportedTip);
    return S_OK;
  }
  // The user is editing it.
  if (widget->hasFocus()) return S_OK;
  const std::optional<QString> minimum = Attribute(store, u"Minimum");
  const std::optional<QString> maximum = Attribute(store, u"Maximum");
  const std::optional<QString> step = Attribute(store, u"Step");
  std::u16string text;
  // A Range without all three attributes or without text returns S_OK and leaves the widget
  // untouched.
  if (!minimum || !maximum || !step || !store.GetText(text)) return S_OK;
  const QString value = QString::fromStdU16String(text);

  bool changeable = false;
  if (integer) {
    const int low = IntegerOf(*minimum);
    const int high = IntegerOf(*maximum);
    // A step of 0 (or below) counts as 1.
    const int stride = std::max(IntegerOf(*step), 1);
    // Equal bounds allow one value only, which disables the widgets with the fixed tip.
    changeable = high != low;
    if (auto* spin = qobject_cast<QSpinBox*>(widget)) {
      // Minimum 50, Maximum 600, Step 50 and value 300 give a range of 1 to 12 showing 6; integer
      // division truncates, so Minimum 75 would also give 1.
      spin->setRange(low / stride, high / stride);
      spin->setSingleStep(1);
      spin->setValue(IntegerOf(value) / stride);
    } else if (auto* slider = qobject_cast<QSlider*>(widget)) {
      slider->setRange(low / stride, high / stride);
      slider->setSingleStep(1);
      slider->setPageStep(1);
      slider->setValue(IntegerOf(value) / stride);
    } else if (auto* spin = qobject_cast<QDoubleSpinBox*>(widget)) {
      // A double spin box in integer mode is not scaled: it shows the raw bounds and value, with
      // the step as its single step.
      spin->setRange(low, high);
      spin->setSingleStep(stride);
      spin->setValue(IntegerOf(value));
    }
  } else {
    const double low = FractionOf(*minimum);
    const double high = FractionOf(*maximum);
    // A step that is zero, negative or unreadable as a number counts as 1.
    const double stride = FractionOf(*step) > 0 ? FractionOf(*step) : 1;
    changeable = low != high;
    if (auto* spin = qobject_cast<QSpinBox*>(widget)) {
      // Minimum 0.5, Maximum 2.0, Step 0.5 and value 1.5 give a range of 1 to 4 showing 3; the
      // casts truncate toward zero.
      spin->setRange(static_cast<int>(low / stride), static_cast<int>(high / stride));
      spin->setSingleStep(1);
      spin->setValue(static_cast<int>(FractionOf(value) / stride));
    } else if (auto* slider = qobject_cast<QSlider*>(widget)) {
      slider->setRange(static_cast<int>(low / stride), static_cast<int>(high / stride));
      slider->setSingleStep(1);
      slider->setPageStep(1);
      slider->setValue(static_cast<int>(FractionOf(value) / stride));
    } else if (auto* spin = qobject_cast<QDoubleSpinBox*>(widget)) {
      spin->setRange(low, high);
      spin->setSingleStep(stride);
      spin->setValue(FractionOf(value));
    }
  }
  FinishWith(widget, related, changeable, normalTip, fixedTip);
  return S_OK;
}

HRESULT CZQScannerQTModuleBase::BindEnumWidget(MSXML6StoreSTL& store, const QString& itemPath, const ChoiceMap& choices,
                                               QWidget* widget, const QList<QWidget*>& related, bool enabled,
                                               const QString& normalTip, const QString& disabledTip,
                                               const QString& fixedTip, const QString& unsupportedTip) {
  if (!widget) return E_INVALIDARG;
  if (!enabled) {
    DisableWith(widget, related, disabledTip);
    return S_OK;
  }
  if (!IsOneOf<QComboBox, QCheckBox, QListWidget>(widget)) return E_INVALIDARG;
  const std::optional<QString> current = TextAt(store, itemPath + QString::fromUtf16(kCurrentValue));
  if (!current) {
    DisableWith(widget, related, unsupportedTip);
    return S_OK;
  }
  // A current value missing from the map shows as index -1.
  ShowIndex(widget, choices.value(*current, -1));
  // Changeable needs two mapped choices and two Enum values in the document; with choices for
  // Color and Gray but only Color listed, the widget is disabled with the fixed tip.
  FinishWith(widget, related, choices.size() >= 2 && Count(store, itemPath + "/Enum/Value") >= 2, normalTip, fixedTip);
  return S_OK;
}

HRESULT CZQScannerQTModuleBase::BindEnableActionWidget(MSXML6StoreSTL& store, const QString& itemPath,
                                                       const ChoiceMap& choices, QWidget* widget,
                                                       const QList<QWidget*>& related, bool enabled,
                                                       const QString& normalTip, const QString& disabledTip,
                                                       const QString& fixedTip, const QString& unsupportedTip) {
  if (!widget) return E_INVALIDARG;
  if (!enabled) {
    DisableWith(widget, related, disabledTip);
    return S_OK;
  }
  if (!IsOneOf<QComboBox, QListWidget>(widget)) return E_INVALIDARG;
  // Without a current IsEnabled value the sensor counts as unsupported, whatever its Action holds.
  const std::optional<QString> state = TextAt(store, itemPath + "/IsEnabled" + QString::fromUtf16(kCurrentValue));
  if (!state) {
    DisableWith(widget, related, unsupportedTip);
    return S_OK;
  }
  int index = -1;
  // A mapped IsEnabled value wins; otherwise the current Action value picks the index, so an
  // unmapped IsEnabled true with Action Beep mapped to 1 shows index 1.
  if (choices.contains(*state)) {
    index = choices.value(*state);
  } else if (const std::optional<QString> action =
                 TextAt(store, itemPath + "/Action" + QString::fromUtf16(kCurrentValue))) {
    index = choices.value(*action, -1);
  }
  ShowIndex(widget, index);
  // Values of both Enums are counted together: IsEnabled true and false plus one Action make 3,
  // enough to be changeable.
  const int values = Count(store, itemPath + "/IsEnabled/Enum/Value") + Count(store, itemPath + "/Action/Enum/Value");
  FinishWith(widget, related, choices.size() > 1 && values > 2, normalTip, fixedTip);
  return S_OK;
}

HRESULT CZQScannerQTModuleBase::BindCheckButton(MSXML6StoreSTL& store, const QString& itemPath, TextPredicate predicate,
                                                QWidget* widget, const QList<QWidget*>& related, bool enabled,
                                                const QString& normalTip, const QString& disabledTip,
                                                const QString& fixedTip, const QString& unsupportedTip) {
  if (!widget || !predicate) return E_INVALIDARG;
  if (!enabled) {
    DisableWith(widget, related, disabledTip);
    return S_OK;
  }
  auto* check = qobject_cast<QCheckBox*>(widget);
  if (!check) return E_INVALIDARG;
  const std::optional<QString> current = TextAt(store, itemPath + QString::fromUtf16(kCurrentValue));
  if (!current) {
    DisableWith(widget, related, unsupportedTip);
    return S_OK;
  }
  // Calls the member predicate on this module, such as IsTrueText, so a current value "ON" checks
  // the box.
  check->setChecked((this->*predicate)(*current));
  // Changeable with more than one Enum value, whichever of them satisfy the predicate.
  FinishWith(widget, related, Count(store, itemPath + "/Enum/Value") > 1, normalTip, fixedTip);
  return S_OK;
}

HRESULT CZQScannerQTModuleBase::ApplyToSupported(const std::function<HRESULT(MSXML6StoreSTL&)>& change,
                                                 bool emitChange) {
  platform::Bstr supported;
  // Each change is made to a fresh local copy of the supported document, not to the store the
  // binders read.
  const HRESULT got = SendHALControl(QRMHAL_CC_GET_SUPPORTED, nullptr, supported.out(), nullptr, nullptr);
  // Any result other than S_OK, S_FALSE included, ends here with nothing sent.
  if (got != S_OK) return got;
  MSXML6StoreSTL store;
  const std::u16string document = supported.str();
  // A document that fails to load or has no root returns the S_OK from GET_SUPPORTED, with nothing
  // sent and nothing emitted.
  if (!store.LoadFromString(document.c_str()) || !store.SeekRoot()) return got;
  // Any non-S_OK result from the change, such as E_FAIL, E_INVALIDARG or a queued S_FALSE, is
  // returned without sending.
  if (const HRESULT made = change(store); made != S_OK) return made;
  std::u16string xml;
  store.GetDocumentXML(xml);
  const platform::Bstr request(xml);
  platform::Bstr reply;
  const HRESULT hr = SendHALControl(QRMHAL_CC_SET_CURRENT, request.get(), reply.out(), nullptr, nullptr);
  // Only an S_OK from SET_CURRENT emits; the signal is reached through the IZelModuleBase base.
  if (hr == S_OK && emitChange) emit static_cast<IZelModuleBase*>(this)->moduleSettingsHaveChanged(this);
  return hr;
}

HRESULT CZQScannerQTModuleBase::ApplyNodeText(const QString& path, const QString& text, bool emitChange) {
  return ApplyToSupported(
      [&](MSXML6StoreSTL& store) { return Seek(store, path) && store.SetText(Utf16(text).c_str()) ? S_OK : E_FAIL; },
      emitChange);
}

HRESULT CZQScannerQTModuleBase::ApplyNodeAttribute(const QString& path, const QString& attribute, const QString& value,
                                                   bool emitChange) {
  return ApplyToSupported(
      [&](MSXML6StoreSTL& store) {
        return Seek(store, path) && store.SetAttribute(Utf16(attribute).c_str(), Utf16(value).c_str()) ? S_OK : E_FAIL;
      },
      emitChange);
}

HRESULT CZQScannerQTModuleBase::ApplyRangeWidget(const QString& itemPath, QWidget* widget, int delayMs,
                                                 bool emitChange) {
  // A null widget returns before GET_SUPPORTED is requested.
  if (!widget) return S_OK;
  const QString valuePath = itemPath + QString::fromUtf16(kRangeValue);
  // Even a queued change fetches the supported document, since the bounds and step are read from
  // it.
  return ApplyToSupported(
      [&](MSXML6StoreSTL& store) -> HRESULT {
        if (!Seek(store, valuePath)) return E_FAIL;
        const std::optional<QString> minimum = Attribute(store, u"Minimum");
        const std::optional<QString> maximum = Attribute(store, u"Maximum");
        if (!minimum || !maximum) return E_FAIL;
        const std::optional<QString> step = Attribute(store, u"Step");
        QString text;
        if (auto* spin = qobject_cast<QDoubleSpinBox*>(widget)) {
          const double low = FractionOf(*minimum);
          // High is raised to low when the document has them reversed, which keeps std::clamp's
          // precondition that low is not above high.
          const double high = std::max(low, FractionOf(*maximum));
          // "%.1f" with a point, whatever the user's locale.
          text = QString::fromStdU16String(FormatStringC(u"%.1f", std::clamp(spin->value(), low, high)));
        } else if (IsOneOf<QSpinBox, QSlider>(widget)) {
          const int units = qobject_cast<QSpinBox*>(widget) ? qobject_cast<QSpinBox*>(widget)->value()
                                                            : qobject_cast<QSlider*>(widget)->value();
          // A missing Step counts as 1; long long keeps units times stride from overflowing int.
          const long long stride = step ? std::max(IntegerOf(*step), 1) : 1;
          const long long low = IntegerOf(*minimum);
          const long long high = std::max(low, static_cast<long long>(IntegerOf(*maximum)));
          // Slider 6 with Step 50, Minimum 50 and Maximum 600 writes 300; slider 13 would give 650
          // and is clamped to 600.
          text = QString::number(std::clamp(units * stride, low, high));
        } else {
          // Any other widget kind ends with E_INVALIDARG after the document was fetched, with
          // nothing sent.
          return E_INVALIDARG;
        }
        if (delayMs != -1) {
          // An empty attribute means the node's text is set when the queue is applied.
          m_lstSettingsChanges.append({valuePath, QString(), text});
          RestartSettingsTimer(delayMs);
          // S_FALSE makes ApplyToSupported return without sending or emitting; the timer applies
          // the queue later.
          return S_FALSE;
        }
        return store.SetText(Utf16(text).c_str()) ? S_OK : E_FAIL;
      },
      emitChange);
}

HRESULT CZQScannerQTModuleBase::ApplyEnumChoices(const QString& itemPath, const ChoiceFlags& choices, bool emitChange) {
  return ApplyToSupported([&](MSXML6StoreSTL& store) { return SetChoices(store, itemPath, choices) ? S_OK : E_FAIL; },
                          emitChange);
}

HRESULT CZQScannerQTModuleBase::ApplyOnOffChoice(const QString& itemPath, bool on, const QString& secondPath,
                                                 const ChoiceFlags& choices, bool emitChange) {
  return ApplyToSupported(
      [&](MSXML6StoreSTL& store) {
        // If the On/Off pair fails, && skips the second item and E_FAIL sends nothing.
        const bool pair = SetChoices(store, itemPath, ChoiceFlags{{"On", on}, {"Off", !on}});
        return pair && SetChoices(store, secondPath, choices) ? S_OK : E_FAIL;
      },
      emitChange);
}

bool CZQScannerQTModuleBase::IsTrueText(QString text) {
  // Lower-cased first, so "On", "YES" and "True" all count.
  const QString lower = text.toLower();
  return lower == "on" || lower == "yes" || lower == "true";
}

void CZQScannerQTModuleBase::FillComboToolTips(QComboBox* box) {
  if (!box) return;
  for (int i = 0; i < box->count(); ++i) {
    // Items that already carry a tool tip keep it.
    if (box->itemData(i, Qt::ToolTipRole).toString().isEmpty()) box->setItemData(i, box->itemText(i), Qt::ToolTipRole);
  }
}
