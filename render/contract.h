// What velquor-render tells programs rather than people: each input's warnings, errors and result
// as JSON lines, a picture's name (its key), its alternative text and size, and documents made
// from UTF-8 text. The documentation plugins read these instead of computing them again.
#pragma once

#include "base/error.h"
#include "files/diagramexport.h"
#include "language/symbols.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace contract {

// A failure at a place in the input (from 1), with a stable code for programs.
class PlacedError : public VelquorError
{
public:
    PlacedError(int line, int column, const char *code, const QString &text);
    int line() const { return m_line; }
    int column() const { return m_column; }
    const char *code() const { return m_code; }
    const QString &text() const { return m_text; }

private:
    int m_line, m_column;
    const char *m_code;
    QString m_text;
};

struct Warning
{
    int line = 0; // from 1
    int column = 0; // from 1
    const char *code = "";
    QString text;
};

// Where messages about inputs go: people's lines on standard error (the default), or one JSON
// object per line there instead (--report json).
void setJsonReport(bool json);
bool jsonReport();
// FILE:LINE:COL: warning: TEXT, or {"type":"warning",...}. name is how people see the input
// (<stdin> for -), input as it was given.
void warning(const QString &input, const QString &name, const Warning &w);
// velquor-render: INPUT: TEXT (without INPUT when empty), or {"type":"error",...}; returns 1.
int failure(const QString &input, const char *code, const QString &text);
int failure(const QString &input, const VelquorError &error, const char *code);
// One per input with --report json: "drawn" (with its output), "checked" or "failed".
void result(const QString &input, const char *status, const QString &output, int warnings);

// Stable codes of documentcheck's kinds and of the import's notes.
const char *warningCode(int documentWarningKind);
inline constexpr const char *ImportWarningCode = "not-imported";

// The document UTF-8 text stands for: split into lines exactly as a document file is (CR LF, CR
// or LF; never a form feed or U+2028), each encoded to Windows-1252 and ended by CR LF. Throws
// PlacedError at a byte that is no UTF-8 or a character the code page cannot hold.
QByteArray documentFromText(const QByteArray &utf8);

// The options that change a picture's bytes.
struct PictureOptions
{
    ImageFormat format = ImageFormat::Svg;
    bool exportMetrics = false;
    bool ruler = true;
    bool letters = true;
    bool autoScheme = false; // --scheme auto, an SVG's alone
};

// One line of --describe for an input that was read: {"input","key","alt","labels","width",
// "height","warnings"}. Needs the GUI application: the size is measured with the fonts.
QByteArray describe(const QString &input, const QByteArray &document, const QList<Warning> &warnings,
                    const SymbolTable &symbols, const PictureOptions &options);
// ... and for one that could not be read: {"input","error":{"code","text"[,"line","column"]}}.
QByteArray describeFailure(const QString &input, const VelquorError &error, const char *code);

// The picture's name: SHA-256 (hex) over the document, the bindings, the options and this
// renderer's version; the SOURCE_DATE_EPOCH a PDF carries is part of a PDF's.
QString pictureKey(const QByteArray &document, const SymbolTable &symbols, const PictureOptions &options);
// "Timing diagram: CLK, CS, DATA" from the row labels, "Timing diagram" without any.
QStringList labels(const QList<QByteArray> &lines);
QString altText(const QList<QByteArray> &lines);

// The bindings as --print-symbols prints them: KEY=c, one line each.
QByteArray symbolsText(const SymbolTable &symbols);

} // namespace contract
