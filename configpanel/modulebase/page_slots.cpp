/*
 * Connects the receiver's slots named on_<object>_<signal> to matching signals of its named
 * descendants. Each non-cloned slot is tried against the descendants in turn. The first descendant
 * whose name prefix fits and whose meta-object has a signal with the exact signature is connected.
 */
#include "page_slots.h"

#include <QtCore/QMetaMethod>
#include <QtCore/QObject>

void ConnectPageSlots(QObject* receiver) {
  const QMetaObject* meta = receiver->metaObject();
  const QList<QObject*> objects = receiver->findChildren<QObject*>();
  for (int i = 0; i < meta->methodCount(); ++i) {
    const QMetaMethod slot = meta->method(i);
    if (slot.methodType() != QMetaMethod::Slot || (slot.attributes() & QMetaMethod::Cloned)) continue;
    const QByteArray name = slot.name();
    if (!name.startsWith("on_")) continue;
    // The signal's name, then the slot's parameter list.
    const QByteArray parameters = slot.methodSignature().mid(name.size());
    for (QObject* object : objects) {
      const QByteArray prefix = "on_" + object->objectName().toLatin1() + "_";
      if (object->objectName().isEmpty() || !name.startsWith(prefix)) continue;
      // Slot on_box_toggled(bool) with object box gives toggled(bool).
      const QByteArray signal = name.mid(prefix.size()) + parameters;
      const int index = object->metaObject()->indexOfSignal(signal.constData());
      if (index < 0) continue;
      QObject::connect(object, object->metaObject()->method(index), receiver, slot);
      break;
    }
  }
}
