// The pages' slots connected by name. The module class carries the slots
// of all three pages (device, driver, application settings), while a page
// builds one form only; Qt's connectSlotsByName would warn about every slot
// of the other two forms. The forms' generated code therefore connects
// nothing (uic -a), and each page calls ConnectPageSlots once its form is
// built.
#pragma once

class QObject;

// Connects each slot of `receiver` named "on_<object name>_<signal>" to
// that signal of the descendant of that object name, as
// QMetaObject::connectSlotsByName does (exact signature; a slot's cloned
// overloads for default arguments are not connected again). A slot whose
// object is not there stays unconnected, without a word.
void ConnectPageSlots(QObject* receiver);
