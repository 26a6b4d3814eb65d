#pragma once
// The process's index of installed font faces, read from fontconfig.
//
// It knows every face fontconfig lists (the system's fonts) plus the faces of
// the font files the program registers itself (BundledFonts), each with its
// family names, PostScript name, full name and weight. The catalogue asks it
// which families are installed; the resolver asks it to turn a font name into
// a family.
//
// Thread safety: one mutex guards the index and every fontconfig call made
// through it, so all functions may be called from any thread. Results are
// copies.

#include <QString>
#include <QStringList>

#include <optional>
#include <set>
#include <vector>

namespace morvane::FontIndex {

struct Face {
    QString family;          // the first (typographic) family name
    QStringList families;    // every family name the face declares
    QString postscriptName;
    QString fullName;
    QString style;
    // OpenType scale, 100 (thin) to 900 (black). Taken from the style name
    // when it names a standard weight ("Thin", "ExtraLight", "SemiBold"...):
    // font files often declare skewed weight classes (a Thin and an
    // ExtraLight face of one family both at 250, say) and the style name is
    // what users pick from. Otherwise fontconfig's weight.
    int weight = 400;
    bool italic = false;
    QString file;
    bool application = false;  // from a file the program registered, not the system's
};

// Every family name of every indexed face.
std::set<QString> families();

// The canonical spelling of an installed family matched case-insensitively,
// or absent.
std::optional<QString> installedFamily(const QString& family);

// Every indexed face of `family` (exact family name, any of a face's names),
// in index order.
std::vector<Face> facesOf(const QString& family);

// The weight a style name stands for ("Bold Italic" -> 700), or 0 when the
// name is not a standard weight name.
int weightOfStyleName(const QString& style);

// The installed family fontconfig's configuration names as a metric-compatible
// stand-in for `family` (strong aliases such as Helvetica -> Nimbus Sans,
// Times New Roman -> Liberation Serif), or absent. Generic fallbacks (the
// default sans-serif face for an unknown name) do not count.
std::optional<QString> metricSubstitute(const QString& family);

// The face whose PostScript name or full name is `name` (exact match first,
// then ignoring case), or absent.
std::optional<Face> faceNamed(const QString& name);

// Makes `folder` one of the font folders of this process's fontconfig
// configuration (the system's configuration with the folder added, made
// current), so its fonts are read through fontconfig's cache of the folder
// (written on the first reading: later starts parse no font file) and Qt's
// font database lists them when it fills. Adds the faces of `files` to the
// index: file by file in the given order, each file's faces in their order in
// the file, after the system's faces. Returns the faces of each of `files`
// (empty for a file fontconfig could not read).
std::vector<std::vector<Face>> addFolder(const QString& folder, const QStringList& files);

// The faces declared by a font file, without indexing them.
std::vector<Face> scanFile(const QString& path);

}  // namespace morvane::FontIndex
