#pragma once
// Binds the published values of a stored object to the controls of a dialog by name. For each
// published value (and for an object it holds, each of that object's values in turn): a Qt
// property of the dialog itself with that name (letter case ignored) takes it; otherwise the
// control with that object name shows it through the first fitting property:
//
//   value kind          shown through (first present wins)
//   integer, char       spin or slider value, combo/list current index, line-edit text
//   Boolean             check mark; without one, as an enumeration
//   enumeration         combo/list current index (read: index, else check mark)
//   floating point      date-time edit (days since 30 Dec 1899)
//   string              list: the entry equal to it; else edit or combo text; else caption
//
// A list entry that shows its value in the user's language keeps the value itself under
// kStoredValueRole; the entry is equal to that.
//
// A value without a control or dialog property of its name is left as it is; so is an
// enumeration read from a box with nothing selected.
#include "project/persistent.h"

#include <QtCore/qnamespace.h>

class QObject;

namespace qv {

class TLumveroSettings;

inline constexpr int kStoredValueRole = Qt::UserRole;

// Values to the controls; a value a control refuses throws.
void PutToComp(Persistent& object, QObject& base);
// Values from the controls; a failure inside a nested object leaves that object as it was.
void GetFromComp(Persistent& object, QObject& base);

// The settings to the controls; when a value cannot be shown, the settings fall back to their
// defaults and are shown again.
void PutSettingsToComp(TLumveroSettings& settings, QObject& base);

} // namespace qv
