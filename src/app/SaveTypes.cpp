/*
 * Holds the fixed table of types a take can be saved as and answers lookups against it: a type by
 * name, a type by a file name's extension, the dialog filter string, and a name completed with an
 * extension. Table indexes are what callers pass around, with -1 meaning no match.
 */
#include "app/SaveTypes.h"

#include <QFileInfo>
#include <QStringList>

namespace {

// Vorbis also answers to .oga; every other type to its one extension.
const QString vorbisAlias = QStringLiteral("oga");

// saveTypeFilter lists the types in this order, and index 0, WAV, is the fallback in
// withSaveTypeExtension.
const SaveType types[] = {
    {QStringLiteral("WAV"), QStringLiteral("WAV file (*.wav)"), QStringLiteral("wav")},
    {QStringLiteral("FLAC"), QStringLiteral("FLAC file (*.flac)"), QStringLiteral("flac")},
    {QStringLiteral("Ogg Vorbis"), QStringLiteral("Ogg Vorbis file (*.ogg *.oga)"),
     QStringLiteral("ogg")},
    {QStringLiteral("Opus"), QStringLiteral("Opus file (*.opus)"), QStringLiteral("opus")},
    {QStringLiteral("MP3"), QStringLiteral("MP3 file (*.mp3)"), QStringLiteral("mp3")},
};

// As the device reads a name: what follows the last dot of the file's name,
// unless that dot begins it.
QString extensionOf(const QString& name) {
    const QString fileName = QFileInfo(name).fileName();
    const qsizetype dot = fileName.lastIndexOf(u'.');
    // dot > 0 gives a name such as ".wav" no extension; lower case makes "Take.WAV" match wav.
    return dot > 0 ? fileName.mid(dot + 1).toLower() : QString();
}

} // namespace

std::span<const SaveType> saveTypes() {
    return types;
}

int saveTypeIndex(const QString& name) {
    for (size_t i = 0; i < std::size(types); ++i) {
        if (types[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return int(i);
    }
    return -1;
}

QString saveTypeFilter() {
    QStringList parts;
    for (const SaveType& type : types) {
        // The pattern is the text between '(' and the final ')', e.g. "*.ogg *.oga"; qtFileFilter
        // then sees it already in the description and does not add it twice.
        const qsizetype open = type.description.indexOf(u'(');
        parts << type.description << type.description.mid(open + 1).chopped(1);
    }
    return parts.join(u'|');
}

int saveTypeOfName(const QString& name) {
    const QString extension = extensionOf(name);
    if (extension == vorbisAlias)
        return saveTypeIndex(QStringLiteral("Ogg Vorbis"));
    for (size_t i = 0; i < std::size(types); ++i) {
        if (extension == types[i].extension)
            return int(i);
    }
    return -1;
}

QString withSaveTypeExtension(const QString& name, int index) {
    // A name ending in any known extension is kept, even one other than `index`'s; e.g. "take.mp3"
    // stays as it is, while "take" with an out-of-range index becomes "take.wav".
    if (saveTypeOfName(name) >= 0)
        return name;
    const SaveType& type = types[index >= 0 && index < int(std::size(types)) ? index : 0];
    return name + u'.' + type.extension;
}
