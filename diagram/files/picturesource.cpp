#include "files/picturesource.h"

#include "base/error.h"
#include "encode/pngencoder.h"
#include "language/symbols.h"

#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <optional>
#include <vector>

namespace {

constexpr char kDocumentKeyword[] = "Velquor document";
constexpr char kBindingsKeyword[] = "Velquor bindings";
constexpr char kNamespace[] = "urn:x-velquor:source";
constexpr char kPngSignature[] = "\x89PNG\r\n\x1a\n";
// The bindings are thirteen short lines; anything near this is not ours.
constexpr qsizetype kMaxBindingsBytes = 48 * 1024;
constexpr qint64 kBlock = 64 * 1024;
// What an SVG may hold before its document: Velquor puts it first, other programs a little ahead
// of it. The XML reader keeps a comment or a text whole, so this bounds its memory too.
constexpr qint64 kMaxSvgLead = 16 * 1024 * 1024;
// Base64 of the largest document, and room for blanks around it.
constexpr qint64 kMaxDocumentText = picturesource::MaxDocumentBytes / 3 * 4 + 4 + 64 * 1024;

struct Refusal
{
    enum Kind { NotOurs, Damaged, PictureDamaged, TooLarge, PictureTooLarge, LeadTooLong } kind;
    QString detail;
};

// The picture as bytes actually read, so a pipe is bounded as a file is.
class Input
{
public:
    explicit Input(QIODevice &device) : m_device(device)
    {
        if (!device.isSequential() && device.size() > picturesource::MaxPictureBytes)
            throw Refusal{Refusal::PictureTooLarge, {}};
    }
    qint64 offset() const { return m_offset; }

    // Up to n bytes; fewer only at the end of the input.
    qint64 read(char *to, qint64 n)
    {
        qint64 got = 0;
        while (got < n) {
            const qint64 r = m_device.read(to + got, n - got);
            if (r < 0)
                throw VelquorError(QString()); // replaced by "Cannot open file"
            if (r == 0)
                break;
            got += r;
        }
        m_offset += got;
        if (m_offset > picturesource::MaxPictureBytes)
            throw Refusal{Refusal::PictureTooLarge, {}};
        return got;
    }

private:
    QIODevice &m_device;
    qint64 m_offset = 0;
};

constexpr std::array<signed char, 256> base64Values()
{
    std::array<signed char, 256> t{};
    t.fill(-1);
    for (int i = 0; i < 26; ++i) {
        t['A' + i] = char(i);
        t['a' + i] = char(26 + i);
    }
    for (int i = 0; i < 10; ++i)
        t['0' + i] = char(52 + i);
    t['+'] = 62;
    t['/'] = 63;
    return t;
}
constexpr std::array<signed char, 256> kBase64 = base64Values();

// Strict base64 as Velquor writes it (padded, one run of the alphabet, blanks only around it),
// decoded as it arrives so that a fault or an excess stops it at once. The bytes are kept in
// pieces: growing one array would need twice the document while it moves.
class Base64Sink
{
public:
    enum Fault { None, Damaged, TooLarge };
    explicit Base64Sink(qsizetype maxDecoded) : m_max(maxDecoded) {}

    void feed(const char *p, qsizetype n)
    {
        const uchar *u = reinterpret_cast<const uchar *>(p);
        qsizetype i = 0;
        while (i < n && m_fault == None) {
            if (m_count == 0 && !m_trailing && !m_padded) {
                // Whole quads of the alphabet, the bulk of any text.
                qsizetype end = i;
                while (end + 4 <= n
                       && (kBase64[u[end]] | kBase64[u[end + 1]] | kBase64[u[end + 2]] | kBase64[u[end + 3]]) >= 0)
                    end += 4;
                if (end > i) {
                    if (m_size + (end - i) / 4 * 3 > m_max) {
                        m_fault = TooLarge;
                        return;
                    }
                    m_seen = true;
                    char buf[3 * 4096];
                    while (i < end) {
                        const qsizetype quads = std::min<qsizetype>((end - i) / 4, 4096);
                        char *out = buf;
                        for (qsizetype q = 0; q < quads; ++q, i += 4, out += 3) {
                            const quint32 v = quint32(kBase64[u[i]]) << 18 | quint32(kBase64[u[i + 1]]) << 12
                                              | quint32(kBase64[u[i + 2]]) << 6 | quint32(kBase64[u[i + 3]]);
                            out[0] = char(v >> 16), out[1] = char(v >> 8), out[2] = char(v);
                        }
                        put(buf, quads * 3);
                    }
                    continue;
                }
            }
            one(u[i++]);
        }
    }
    void finish()
    {
        if (m_fault == None && m_count != 0)
            m_fault = Damaged;
    }
    Fault fault() const { return m_fault; }
    QByteArray take()
    {
        if (m_pieces.size() <= 1)
            return m_pieces.empty() ? QByteArray() : std::move(m_pieces.front());
        QByteArray out;
        out.reserve(m_size);
        for (QByteArray &piece : m_pieces) {
            out += piece;
            piece = QByteArray();
        }
        return out;
    }

private:
    static constexpr qsizetype kPiece = qsizetype(1) << 20;

    void put(const char *bytes, qsizetype n)
    {
        while (n > 0) {
            if (m_pieces.empty() || m_pieces.back().size() == kPiece) {
                m_pieces.emplace_back();
                m_pieces.back().reserve(std::min(kPiece, std::max(n, m_size))); // small texts stay small
            }
            QByteArray &last = m_pieces.back();
            const qsizetype part = std::min(n, kPiece - last.size());
            last.append(bytes, part);
            bytes += part;
            n -= part;
            m_size += part;
        }
    }

    void one(uchar c)
    {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            if (m_seen)
                m_trailing = true;
            return;
        }
        if (m_trailing || m_padded) {
            m_fault = Damaged;
            return;
        }
        m_seen = true;
        if (c == '=') { // padding ends the text: "xx==" or "xxx="
            if (m_count < 2) {
                m_fault = Damaged;
                return;
            }
            ++m_pads;
        } else if (kBase64[c] < 0 || m_pads) {
            m_fault = Damaged;
            return;
        } else {
            m_quad = m_quad << 6 | quint32(kBase64[c]);
        }
        if (++m_count == 4)
            flush();
    }
    void flush()
    {
        const quint32 q = m_quad << (6 * m_pads);
        const qsizetype n = 3 - m_pads;
        if (m_size + n > m_max) {
            m_fault = TooLarge;
            return;
        }
        const char bytes[3] = {char(q >> 16), char(q >> 8), char(q)};
        put(bytes, n);
        m_count = 0;
        m_quad = 0;
        if (m_pads)
            m_padded = true;
    }

    qsizetype m_max;
    std::vector<QByteArray> m_pieces;
    qsizetype m_size = 0;
    quint32 m_quad = 0;
    int m_count = 0, m_pads = 0;
    bool m_seen = false, m_trailing = false, m_padded = false;
    Fault m_fault = None;
};

quint32 bigEndian32(const char *p)
{
    return quint32(uchar(p[0])) << 24 | quint32(uchar(p[1])) << 16 | quint32(uchar(p[2])) << 8 | uchar(p[3]);
}

// The zlib stream of a zTXt into base64, inflated only as far as the limit allows.
class TextInflater
{
public:
    explicit TextInflater(qsizetype maxDecoded) : m_sink(maxDecoded)
    {
        if (inflateInit(&m_z) != Z_OK)
            throw VelquorError(QStringLiteral("Out of system resources"));
    }
    ~TextInflater() { inflateEnd(&m_z); }
    TextInflater(const TextInflater &) = delete;
    TextInflater &operator=(const TextInflater &) = delete;

    void feed(const char *data, qsizetype size)
    {
        if (m_fault != Base64Sink::None || size == 0)
            return;
        if (m_ended) { // data after the stream's end
            m_fault = Base64Sink::Damaged;
            return;
        }
        char buf[16384];
        m_z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data));
        m_z.avail_in = uInt(size);
        while (m_z.avail_in != 0 && !m_ended) {
            m_z.next_out = reinterpret_cast<Bytef *>(buf);
            m_z.avail_out = sizeof buf;
            const int rc = inflate(&m_z, Z_NO_FLUSH);
            if (rc != Z_OK && rc != Z_STREAM_END) {
                m_fault = Base64Sink::Damaged;
                return;
            }
            m_ended = rc == Z_STREAM_END;
            m_sink.feed(buf, qsizetype(sizeof buf - m_z.avail_out));
            if ((m_fault = m_sink.fault()) != Base64Sink::None)
                return;
            if (m_ended && m_z.avail_in != 0)
                m_fault = Base64Sink::Damaged;
        }
    }
    void finish()
    {
        if (m_fault != Base64Sink::None)
            return;
        m_sink.finish();
        m_fault = m_ended ? m_sink.fault() : Base64Sink::Damaged;
    }
    Base64Sink::Fault fault() const { return m_fault; }
    QByteArray take() { return m_sink.take(); }

private:
    z_stream m_z{};
    Base64Sink m_sink;
    bool m_ended = false;
    Base64Sink::Fault m_fault = Base64Sink::None;
};

QString chunkName(const char *type)
{
    for (int i = 0; i < 4; ++i)
        if (!std::isalpha(uchar(type[i])))
            return QStringLiteral("chunk");
    return QStringLiteral("chunk %1").arg(QLatin1StringView(type, 4));
}

[[noreturn]] void documentFault(Base64Sink::Fault fault, const QString &where)
{
    if (fault == Base64Sink::TooLarge)
        throw Refusal{Refusal::TooLarge, {}};
    throw Refusal{Refusal::Damaged, where};
}

// Every chunk up to IEND is read and its CRC checked; only our own zTXt chunks are unpacked, the
// pixels and the chunks of other programs are passed over as bytes.
PictureSource readPng(Input &in)
{
    PictureSource source;
    bool haveDocument = false;
    std::vector<char> block(kBlock);
    for (;;) {
        const qint64 at = in.offset();
        char head[8];
        const qint64 got = in.read(head, 8);
        if (got == 0)
            throw Refusal{Refusal::PictureDamaged, QStringLiteral("it ends at byte %1 without an IEND chunk").arg(at)};
        if (got != 8)
            throw Refusal{Refusal::PictureDamaged, QStringLiteral("it ends inside a chunk at byte %1").arg(at)};
        const char *type = head + 4;
        const QString name = chunkName(type) + QStringLiteral(" at byte %1").arg(at);
        const quint32 length = bigEndian32(head);
        if (length > 0x7fffffffu)
            throw Refusal{Refusal::PictureDamaged, QStringLiteral("the %1 claims %2 bytes").arg(name).arg(length)};

        // Which of ours, if any: the keyword and the compression method lead a zTXt.
        enum { Foreign, Document, Bindings } kind = Foreign;
        qint64 done = 0;
        uLong sum = crc32(0, reinterpret_cast<const Bytef *>(type), 4);
        std::optional<TextInflater> text;
        if (std::memcmp(type, "zTXt", 4) == 0) {
            // Our keywords are 16 characters: with the NUL and the method, 18 bytes.
            const qint64 lead = std::min<qint64>(length, 18);
            if (in.read(block.data(), lead) != lead)
                throw Refusal{Refusal::PictureDamaged, QStringLiteral("it ends inside the %1").arg(name)};
            done = lead;
            sum = crc32(sum, reinterpret_cast<const Bytef *>(block.data()), uInt(lead));
            const QByteArrayView keyword(block.data(), std::min<qint64>(lead, 17));
            if (keyword == QByteArrayView(kDocumentKeyword, sizeof kDocumentKeyword))
                kind = Document;
            else if (keyword == QByteArrayView(kBindingsKeyword, sizeof kBindingsKeyword))
                kind = Bindings;
            if (kind == Document && haveDocument)
                throw Refusal{Refusal::Damaged, QStringLiteral("the picture holds two (%1)").arg(name)};
            const bool zlib = lead == 18 && block[17] == 0;
            if (kind == Document && !zlib)
                throw Refusal{Refusal::Damaged, QStringLiteral("the %1 is not compressed with zlib").arg(name)};
            if (kind != Foreign && zlib)
                text.emplace(kind == Document ? picturesource::MaxDocumentBytes : kMaxBindingsBytes);
        }
        while (done < length) {
            const qint64 n = std::min<qint64>(kBlock, length - done);
            if (in.read(block.data(), n) != n)
                throw Refusal{Refusal::PictureDamaged, QStringLiteral("it ends inside the %1").arg(name)};
            sum = crc32(sum, reinterpret_cast<const Bytef *>(block.data()), uInt(n));
            done += n;
            if (text) {
                text->feed(block.data(), n);
                if (kind == Document && text->fault() != Base64Sink::None)
                    documentFault(text->fault(), QStringLiteral("its text in the %1 is not valid").arg(name));
            }
        }
        char crc[4];
        if (in.read(crc, 4) != 4)
            throw Refusal{Refusal::PictureDamaged, QStringLiteral("it ends inside the %1").arg(name)};
        const bool crcOk = quint32(sum) == bigEndian32(crc);
        if (kind == Document) {
            if (!crcOk)
                throw Refusal{Refusal::Damaged, QStringLiteral("the %1 has a wrong CRC").arg(name)};
            text->finish();
            if (text->fault() != Base64Sink::None)
                documentFault(text->fault(), QStringLiteral("its text in the %1 is not valid").arg(name));
            source.document = text->take();
            haveDocument = true;
        } else if (kind == Bindings) {
            if (text)
                text->finish();
            if (!crcOk || !text || text->fault() != Base64Sink::None) {
                source.warning = QStringLiteral("the bindings (%1) are damaged").arg(name);
                source.bindings.clear();
            } else {
                source.bindings = text->take();
            }
        } else if (!crcOk) {
            throw Refusal{Refusal::PictureDamaged, QStringLiteral("the %1 has a wrong CRC").arg(name)};
        }
        if (std::memcmp(type, "IEND", 4) == 0)
            break;
    }
    if (!haveDocument)
        throw Refusal{Refusal::NotOurs, {}};
    return source;
}

// An XML reader fed from the bounded input.
class SvgReader
{
public:
    SvgReader(Input &in, const QByteArray &lead) : m_in(in), m_block(kBlock) { give(lead.constData(), lead.size()); }
    QXmlStreamReader xml;

    // The next token; throws for XML that is not well formed, with where.
    QXmlStreamReader::TokenType next()
    {
        for (;;) {
            const QXmlStreamReader::TokenType token = xml.readNext();
            if (token == QXmlStreamReader::StartElement)
                m_started = true;
            if (!xml.hasError()) {
                m_want = kBlock;
                return token;
            }
            if (xml.error() == QXmlStreamReader::PrematureEndOfDocumentError && !m_ended) {
                // The token so far is in hand: past a bound, what it belongs to is too long.
                if (documentStart == -1 && m_in.offset() > kMaxSvgLead)
                    throw Refusal{Refusal::LeadTooLong, {}};
                if (documentStart >= 0 && m_in.offset() - documentStart > kMaxDocumentText)
                    throw Refusal{Refusal::TooLarge, {}};
                // The reader parses a token again from its start when more comes: growing
                // blocks keep a long one from costing its length squared.
                if (m_block.size() < size_t(m_want))
                    m_block.resize(size_t(m_want));
                const qint64 got = m_in.read(m_block.data(), m_want);
                m_want = std::min<qint64>(2 * m_want, 64 * 1024 * 1024);
                if (got == 0) {
                    m_ended = true;
                    continue; // the reader says how it ends
                }
                give(m_block.data(), got);
                continue;
            }
            // Not XML at all is not a picture; XML that goes wrong inside is a damaged one.
            if (!m_started)
                throw Refusal{Refusal::NotOurs, {}};
            if (m_ended && xml.error() == QXmlStreamReader::PrematureEndOfDocumentError)
                throw Refusal{Refusal::PictureDamaged,
                              QStringLiteral("it ends at line %1 before the document is whole").arg(xml.lineNumber())};
            throw Refusal{Refusal::PictureDamaged, QStringLiteral("%1 at line %2, column %3")
                                                       .arg(xml.errorString())
                                                       .arg(xml.lineNumber())
                                                       .arg(xml.columnNumber())};
        }
    }
    qint64 documentStart = -1; // where the document's text begins; -2 once it has ended
    QString where() const { return QStringLiteral("line %1").arg(xml.lineNumber()); }

    // Whether the reader holds all there is of the text after the last tag, and that text is of
    // base64's characters and blanks only: then the rest of it can be taken from the input as it
    // comes, without the reader, which keeps a text whole before it reports it.
    // The reader counts characters: of UTF-8, every byte but the continuation ones, and two for
    // a character past U+FFFF.
    bool textGoesOn() const
    {
        const QStringView encoding = xml.documentEncoding();
        const bool utf8 = encoding.isEmpty() || encoding.compare(u"UTF-8", Qt::CaseInsensitive) == 0;
        return utf8 && m_runOpen && m_runClean && m_units - xml.characterOffset() == m_run.size();
    }
    // The text after the last tag that the reader holds; then the input's bytes of the same text
    // go to sink until a '<', where the reader goes on. False when a byte that no base64 text
    // holds comes first, or the sink faults: the input is then read no further.
    bool takeText(Base64Sink &sink)
    {
        sink.feed(m_run.constData(), m_run.size());
        m_run.clear();
        while (sink.fault() == Base64Sink::None) {
            const qint64 got = m_in.read(m_block.data(), kBlock);
            if (got == 0)
                return true; // the reader finds the end
            const char *p = m_block.data();
            const char *end = std::find(p, p + got, '<');
            if (const char *bad = std::find_if(p, end, [](char c) { return !isBase64Text(c); }); bad != end) {
                sink.feed(p, bad - p);
                return false;
            }
            sink.feed(p, end - p);
            if (end != p + got) {
                m_runOpen = false;
                give(end, p + got - end);
                return sink.fault() == Base64Sink::None;
            }
        }
        return false;
    }

private:
    static bool isBase64Text(char c)
    {
        return kBase64[uchar(c)] >= 0 || c == '=' || c == ' ' || c == '\t' || c == '\r' || c == '\n';
    }
    // Data to the reader, with the text after the last tag kept while it may be base64.
    void give(const char *p, qint64 n)
    {
        for (qint64 i = 0; i < n; ++i) {
            const char c = p[i];
            m_units += (uchar(c) & 0xC0) != 0x80;
            m_units += uchar(c) >= 0xF0;
            if (c == '>') {
                m_runOpen = m_runClean = true;
                m_run.clear();
            } else if (c == '<') {
                m_runOpen = false;
            } else if (m_runOpen && m_runClean) {
                if (isBase64Text(c))
                    m_run.append(c);
                else
                    m_runClean = false;
            }
        }
        xml.addData(QByteArray(p, n));
    }

    QByteArray m_run;
    bool m_runOpen = false, m_runClean = false;
    qint64 m_units = 0; // of all data given
    Input &m_in;
    std::vector<char> m_block;
    qint64 m_want = kBlock;
    bool m_started = false, m_ended = false;
};

// The text of the current element into sink. The text must be all there is between the tags: the
// reader drops an entity it cannot resolve without a word, and markup or an entity inside
// would make the text other than what was written.
void elementText(SvgReader &svg, Base64Sink &sink)
{
    const qint64 start = svg.xml.characterOffset();
    const qsizetype endTag = svg.xml.qualifiedName().size() + 3; // "</" name ">"
    qint64 characters = 0;
    for (;;) {
        const QXmlStreamReader::TokenType token = svg.next();
        if (token == QXmlStreamReader::Characters) {
            const QByteArray piece = svg.xml.text().toLatin1();
            characters += piece.size();
            sink.feed(piece.constData(), piece.size());
        } else if (token == QXmlStreamReader::EndElement) {
            if (svg.xml.characterOffset() - endTag - start != characters)
                sink.feed("*", 1);
            sink.finish();
            return;
        } else if (token == QXmlStreamReader::StartElement || token == QXmlStreamReader::EndDocument) {
            throw Refusal{Refusal::PictureDamaged,
                          QStringLiteral("an element interrupts the text at %1").arg(svg.where())};
        }
    }
}

PictureSource readSvg(Input &in, const QByteArray &lead)
{
    SvgReader svg(in, lead);
    PictureSource source;
    bool haveDocument = false;
    int metadataDepth = 0;
    for (;;) {
        const QXmlStreamReader::TokenType token = svg.next();
        if (token == QXmlStreamReader::EndDocument)
            break;
        if (token == QXmlStreamReader::StartElement) {
            if (svg.xml.name() == u"metadata") {
                ++metadataDepth;
            } else if (metadataDepth && svg.xml.namespaceUri() == QLatin1StringView(kNamespace)) {
                const QString where = svg.where();
                if (svg.xml.name() == u"document") {
                    svg.documentStart = in.offset();
                    if (haveDocument)
                        throw Refusal{Refusal::Damaged, QStringLiteral("the picture holds two (%1)").arg(where)};
                    Base64Sink sink(picturesource::MaxDocumentBytes);
                    if (svg.textGoesOn()) {
                        // Decoded as it is read, so that a text past the limit is refused there.
                        if (!svg.takeText(sink) && sink.fault() == Base64Sink::None)
                            sink.feed("*", 1);
                        if (sink.fault() != Base64Sink::None)
                            documentFault(sink.fault(), QStringLiteral("its text at %1 is not valid").arg(where));
                        // The reader has what it held of the text, then the end tag.
                        for (;;) {
                            const QXmlStreamReader::TokenType token = svg.next();
                            if (token == QXmlStreamReader::EndElement)
                                break;
                            if (token != QXmlStreamReader::Characters || svg.xml.isCDATA())
                                documentFault(Base64Sink::Damaged,
                                              QStringLiteral("its text at %1 is not valid").arg(where));
                        }
                        sink.finish();
                    } else {
                        elementText(svg, sink);
                    }
                    svg.documentStart = -2;
                    if (sink.fault() != Base64Sink::None)
                        documentFault(sink.fault(), QStringLiteral("its text at %1 is not valid").arg(where));
                    source.document = sink.take();
                    haveDocument = true;
                } else if (svg.xml.name() == u"bindings") {
                    Base64Sink sink(kMaxBindingsBytes);
                    elementText(svg, sink);
                    if (sink.fault() == Base64Sink::None) {
                        source.bindings = sink.take();
                    } else {
                        source.bindings.clear();
                        source.warning = QStringLiteral("the bindings at %1 are damaged").arg(where);
                    }
                }
            }
        } else if (token == QXmlStreamReader::EndElement && svg.xml.name() == u"metadata") {
            if (--metadataDepth == 0 && haveDocument)
                return source; // the drawing after it is not read
        }
    }
    if (!haveDocument)
        throw Refusal{Refusal::NotOurs, {}};
    return source;
}

} // namespace

namespace picturesource {

QByteArray bindingsText(const SymbolTable &symbols)
{
    QByteArray text;
    for (int i = 0; i < RoleCount; ++i) {
        const Role role = Role(i);
        text += roleKey(role);
        text += '=';
        text += symbols.entryText(role);
        text += "\r\n";
    }
    return text;
}

PictureSource make(const QByteArray &document, const SymbolTable &symbols)
{
    return {document, bindingsText(symbols), {}};
}

void addToPng(PngStreamEncoder &png, const PictureSource &source)
{
    png.addText(kDocumentKeyword, source.document.toBase64());
    png.addText(kBindingsKeyword, source.bindings.toBase64());
}

QByteArray svgMetadata(const PictureSource &source)
{
    // Base64 holds no character that XML would need escaped.
    return QByteArray("<velquor:source xmlns:velquor=\"") + kNamespace
           + "\">"
             "<velquor:document encoding=\"base64\">"
           + source.document.toBase64()
           + "</velquor:document>"
             "<velquor:bindings encoding=\"base64\">"
           + source.bindings.toBase64()
           + "</velquor:bindings>"
             "</velquor:source>";
}

PictureSource read(QIODevice &device, const QString &name)
{
    try {
        Input in(device);
        char start[8];
        const qint64 got = in.read(start, 8);
        PictureSource source;
        if (got == 8 && QByteArrayView(start, 8) == QByteArrayView(kPngSignature, 8)) {
            source = readPng(in);
        } else {
            source = readSvg(in, QByteArray(start, got)); // the bytes read so far lead the XML
        }
        if (!source.warning.isEmpty())
            source.warning = QStringLiteral("In %1, %2; they are left out").arg(name, source.warning);
        return source;
    } catch (const Refusal &refusal) {
        switch (refusal.kind) {
        case Refusal::NotOurs:
            throw VelquorError(
                QStringLiteral("%1 is not a picture written by Velquor: it holds no document").arg(name));
        case Refusal::Damaged:
            throw VelquorError(QStringLiteral("The document in %1 is damaged: %2").arg(name, refusal.detail));
        case Refusal::PictureDamaged:
            throw VelquorError(QStringLiteral("The picture %1 is damaged: %2").arg(name, refusal.detail));
        case Refusal::TooLarge:
            throw VelquorError(QStringLiteral("The document in %1 is larger than %2 MiB, the most Velquor reads")
                                   .arg(name)
                                   .arg(MaxDocumentBytes / (1024 * 1024)));
        case Refusal::LeadTooLong:
            throw VelquorError(QStringLiteral("Cannot open file %1: its document does not begin in its first %2 MiB, "
                                              "the most Velquor reads before it")
                                   .arg(name)
                                   .arg(kMaxSvgLead / (1024 * 1024)));
        case Refusal::PictureTooLarge:
            break;
        }
        throw VelquorError(filechecks::tooLargeMessage(name, MaxPictureBytes));
    } catch (const VelquorError &e) {
        if (!e.message().isEmpty())
            throw;
        throw VelquorError(QStringLiteral("Cannot open file %1").arg(name));
    }
}

PictureSource read(const QString &path)
{
    QFile file(path);
    if (QFileInfo(path).isDir() || !file.open(QIODevice::ReadOnly))
        throw VelquorError(QStringLiteral("Cannot open file %1").arg(path));
    return read(file, path);
}

} // namespace picturesource
