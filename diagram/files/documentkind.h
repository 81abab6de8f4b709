// What a file opens as, told by its name: the one rule for File > Open, the command line, a drop
// on the window and velquor-render.
#pragma once

#include <QString>
#include <QStringList>

enum class DocumentKind {
    Text, // a document: its bytes are the text
    WaveJson, // a WaveDrom file (.json, .json5), imported
    Picture, // a PNG or SVG of ours (.png, .svg), whose embedded document opens
};

namespace documentkind {

// By the extension in any letter case; every other name is a document's text.
DocumentKind of(const QString &path);

// The extensions that make a file of kind, lower case and without the dot; none for Text, which
// is every other name.
QStringList extensions(DocumentKind kind);
// The same as a file dialog's patterns: "*.json;*.json5".
QString dialogPatterns(DocumentKind kind);

// Whether a file the user did not pick in a dialog (named on the command line, dropped on the
// window) opens: a ".vqd" document, or what opens as one. A ".txt" only through the dialog.
bool opensUnasked(const QString &path);

} // namespace documentkind
