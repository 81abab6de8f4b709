#include "files/svgsource.h"

#include "files/base64stream.h"
#include "files/picturerefusal.h"
#include "files/pictureformat.h"

#include <QXmlStreamReader>

#include <algorithm>
#include <vector>

namespace {

// Base64 of the largest document, and room for blanks around it.
constexpr qint64 kMaxDocumentText = picturesource::MaxDocumentBytes / 3 * 4 + 4 + 64 * 1024;

// An XML reader fed from the bounded input.
class SvgReader
{
public:
    SvgReader(BoundedInput &in, const QByteArray &lead) : m_in(in), m_block(BoundedInput::Block)
    {
        give(lead.constData(), lead.size());
    }
    QXmlStreamReader xml;

    // The next token; throws for XML that is not well formed, with where.
    QXmlStreamReader::TokenType next()
    {
        for (;;) {
            const QXmlStreamReader::TokenType token = xml.readNext();
            if (token == QXmlStreamReader::StartElement)
                m_started = true;
            if (!xml.hasError()) {
                m_want = BoundedInput::Block;
                return token;
            }
            if (xml.error() == QXmlStreamReader::PrematureEndOfDocumentError && !m_ended) {
                // The token so far is in hand: past a bound, what it belongs to is too long.
                if (documentStart == -1 && m_in.offset() > svgsource::MaxLead)
                    throw PictureRefusal{PictureRefusal::LeadTooLong, {}};
                if (documentStart >= 0 && m_in.offset() - documentStart > kMaxDocumentText)
                    throw PictureRefusal{PictureRefusal::TooLarge, {}};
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
                throw PictureRefusal{PictureRefusal::NotOurs, {}};
            if (m_ended && xml.error() == QXmlStreamReader::PrematureEndOfDocumentError)
                throw PictureRefusal{
                    PictureRefusal::PictureDamaged,
                    QStringLiteral("it ends at line %1 before the document is whole").arg(xml.lineNumber())};
            throw PictureRefusal{PictureRefusal::PictureDamaged, QStringLiteral("%1 at line %2, column %3")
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
    bool takeText(Base64Stream &sink)
    {
        sink.feed(m_run.constData(), m_run.size());
        m_run.clear();
        while (sink.fault() == Base64Stream::None) {
            const qint64 got = m_in.read(m_block.data(), BoundedInput::Block);
            if (got == 0)
                return true; // the reader finds the end
            const char *p = m_block.data();
            const char *end = std::find(p, p + got, '<');
            if (const char *bad = std::find_if(p, end, [](char c) { return !Base64Stream::isText(c); }); bad != end) {
                sink.feed(p, bad - p);
                return false;
            }
            sink.feed(p, end - p);
            if (end != p + got) {
                m_runOpen = false;
                give(end, p + got - end);
                return sink.fault() == Base64Stream::None;
            }
        }
        return false;
    }

private:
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
                if (Base64Stream::isText(c))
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
    BoundedInput &m_in;
    std::vector<char> m_block;
    qint64 m_want = BoundedInput::Block;
    bool m_started = false, m_ended = false;
};

// The text of the current element into sink. The text must be all there is between the tags: the
// reader drops an entity it cannot resolve without a word, and markup or an entity inside
// would make the text other than what was written.
void elementText(SvgReader &svg, Base64Stream &sink)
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
            throw PictureRefusal{PictureRefusal::PictureDamaged,
                                 QStringLiteral("an element interrupts the text at %1").arg(svg.where())};
        }
    }
}

} // namespace

namespace svgsource {

PictureSource readSource(BoundedInput &in, const QByteArray &lead)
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
            } else if (metadataDepth && svg.xml.namespaceUri() == QLatin1StringView(picturesource::XmlNamespace)) {
                const QString where = svg.where();
                if (svg.xml.name() == u"document") {
                    svg.documentStart = in.offset();
                    if (haveDocument)
                        throw PictureRefusal{PictureRefusal::Damaged,
                                             QStringLiteral("the picture holds two (%1)").arg(where)};
                    Base64Stream sink(picturesource::MaxDocumentBytes);
                    if (svg.textGoesOn()) {
                        // Decoded as it is read, so that a text past the limit is refused there.
                        if (!svg.takeText(sink) && sink.fault() == Base64Stream::None)
                            sink.feed("*", 1);
                        if (sink.fault() != Base64Stream::None)
                            refuseDocument(sink.fault(), QStringLiteral("its text at %1 is not valid").arg(where));
                        // The reader has what it held of the text, then the end tag.
                        for (;;) {
                            const QXmlStreamReader::TokenType token = svg.next();
                            if (token == QXmlStreamReader::EndElement)
                                break;
                            if (token != QXmlStreamReader::Characters || svg.xml.isCDATA())
                                refuseDocument(Base64Stream::Damaged,
                                               QStringLiteral("its text at %1 is not valid").arg(where));
                        }
                        sink.finish();
                    } else {
                        elementText(svg, sink);
                    }
                    svg.documentStart = -2;
                    if (sink.fault() != Base64Stream::None)
                        refuseDocument(sink.fault(), QStringLiteral("its text at %1 is not valid").arg(where));
                    source.document = sink.take();
                    haveDocument = true;
                } else if (svg.xml.name() == u"bindings") {
                    Base64Stream sink(picturesource::MaxBindingsBytes);
                    elementText(svg, sink);
                    if (sink.fault() == Base64Stream::None) {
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
        throw PictureRefusal{PictureRefusal::NotOurs, {}};
    return source;
}

} // namespace svgsource
