// What a file opens as, told by its name: the one rule for File > Open, the command line, a drop
// on the window and velquor-render.
#pragma once

#include <QString>

enum class DocumentKind {
    Text, // a document: its bytes are the text
    WaveJson, // a WaveDrom file (.json, .json5), imported
    Picture, // a PNG or SVG of ours (.png, .svg), whose embedded document opens
};

namespace documentkind {

// By the extension in any letter case; every other name is a document's text.
DocumentKind of(const QString &path);

// Whether a file the user did not pick in a dialog (named on the command line, dropped on the
// window) opens: a ".vqd" document, or what opens as one. A ".txt" only through the dialog.
bool opensUnasked(const QString &path);

} // namespace documentkind
