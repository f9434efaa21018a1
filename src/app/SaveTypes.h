#pragma once

#include <QString>
#include <span>

// The types a recording can be saved as. The device writes the type its file
// name's extension names, so choosing a type means choosing the extension.
struct SaveType {
    QString name;        // as shown and stored: "WAV", "FLAC", ...
    QString description; // the save dialog's filter: "WAV file (*.wav)"
    QString extension;   // added to a name without one: "wav"
};

// WAV first: the default.
std::span<const SaveType> saveTypes();

// The index of the type called `name` (any case), or -1.
int saveTypeIndex(const QString& name);

// The save dialog's filters, one per type in order ("Description|pattern|...").
QString saveTypeFilter();

// The index of the type a file of this name is saved as, by its extension as the
// device reads it; -1 when the extension is none of theirs (the device then
// writes WAV).
int saveTypeOfName(const QString& name);

// `name` as it stands when it ends in the extension of a type; otherwise with
// the extension of the type at `index` added.
QString withSaveTypeExtension(const QString& name, int index);
