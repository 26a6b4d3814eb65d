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

// Reads the faces of a font file and adds them to the index; returns them
// (empty when fontconfig can't read the file).
std::vector<Face> addFile(const QString& path);

// The faces declared by a font file, without indexing them.
std::vector<Face> scanFile(const QString& path);

}  // namespace morvane::FontIndex
