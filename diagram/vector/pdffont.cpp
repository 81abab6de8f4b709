#include "vector/pdffont.h"

#include "base/error.h"
#include "canvas/canvas.h"
#include "canvas/fonts.h"
#include "language/codepage.h"
#include "vector/outbuffer.h"

#include <hb-subset.h>
#include <hb.h>
#include <zlib.h>

#include <QFile>
#include <QString>

#include <algorithm>
#include <memory>
#include <mutex>

using namespace outnumbers;

namespace {

// The font file, read once per process; HarfBuzz faces may be shared by threads.
struct FontFile
{
    hb_face_t *face = nullptr;
    hb_font_t *font = nullptr;
    int unitsPerEm = 2048;
    int xMin = 0, yMin = 0, xMax = 0, yMax = 0;
    int ascender = 0, descender = 0, capHeight = 0;
    QString error;

    FontFile()
    {
        const QString path = fonts::diagramFontFile();
        QFile file(path);
        if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) {
            error = QStringLiteral("Cannot read the diagram font LiberationSans-Regular.ttf");
            return;
        }
        // Kept for the process, as HarfBuzz reads the face from these bytes.
        auto *bytes = new QByteArray(file.readAll());
        hb_blob_t *blob = hb_blob_create(bytes->constData(), unsigned(bytes->size()), HB_MEMORY_MODE_READONLY, bytes,
                                         [](void *b) { delete static_cast<QByteArray *>(b); });
        face = hb_face_create(blob, 0);
        hb_blob_destroy(blob);
        hb_face_make_immutable(face);
        font = hb_font_create(face);
        hb_font_make_immutable(font);
        if (hb_face_get_glyph_count(face) == 0) {
            error = QStringLiteral("Cannot read the diagram font LiberationSans-Regular.ttf");
            return;
        }
        unitsPerEm = int(hb_face_get_upem(face));
        const auto table = [this](const char *tag) {
            hb_blob_t *b = hb_face_reference_table(face, hb_tag_from_string(tag, 4));
            unsigned length = 0;
            const char *data = hb_blob_get_data(b, &length);
            QByteArray copy(data, length);
            hb_blob_destroy(b);
            return copy;
        };
        const auto s16 = [](const QByteArray &t, int at) {
            return at + 2 <= t.size() ? int(qint16(quint16(uchar(t[at])) << 8 | uchar(t[at + 1]))) : 0;
        };
        const QByteArray head = table("head"), hhea = table("hhea"), os2 = table("OS/2");
        xMin = s16(head, 36), yMin = s16(head, 38), xMax = s16(head, 40), yMax = s16(head, 42);
        ascender = s16(hhea, 4), descender = s16(hhea, 6);
        capHeight = s16(os2, 0) >= 2 ? s16(os2, 88) : ascender;
    }

    int scaled(int units) const { return int(std::lround(units * 1000.0 / unitsPerEm)); }
};

const FontFile &fontFile()
{
    static const FontFile file;
    if (!file.error.isEmpty())
        throw VelquorError(file.error);
    return file;
}

// Pictures are cut into groups of 16 code points, and a file embeds the glyphs of every group its
// text touches: a batch of hundreds of small pictures then needs a handful of subsets, made once
// each, and a file's bytes still depend on its own text alone.
constexpr int kGroupShift = 4;
using GroupMask = quint16;

GroupMask groupsOf(const std::array<bool, 256> &used)
{
    GroupMask mask = 0;
    for (int byte = 0; byte < 256; ++byte)
        if (used[size_t(byte)])
            mask |= GroupMask(1u << (byte >> kGroupShift));
    return mask;
}

// What a file embeds for one mask of groups: the font program and the map from code to glyph,
// compressed, and the text each code stands for.
struct Subset
{
    QByteArray program; // compressed
    qsizetype length = 0; // uncompressed
    QByteArray glyphMap; // compressed, two bytes a code
    QByteArray toUnicode;
};

QByteArray compressed(QByteArrayView data)
{
    uLongf size = compressBound(uLong(data.size()));
    QByteArray out(qsizetype(size), Qt::Uninitialized);
    if (compress2(reinterpret_cast<Bytef *>(out.data()), &size, reinterpret_cast<const Bytef *>(data.data()),
                  uLong(data.size()), Z_BEST_COMPRESSION)
        != Z_OK)
        throw VelquorError(QStringLiteral("Out of system resources"));
    out.resize(qsizetype(size));
    return out;
}

void appendHex4(OutBuffer &out, quint32 v)
{
    static const char hex[] = "0123456789ABCDEF";
    char *p = out.room(4);
    for (int shift = 12; shift >= 0; shift -= 4)
        *p++ = hex[(v >> shift) & 15];
    out.done(p);
}

// The character a code stands for, or none for a control character, which is never drawn.
char16_t characterOf(int byte)
{
    const QChar ch = codepage::toUnicode(uchar(byte));
    return ch.category() == QChar::Other_Control ? 0 : ch.unicode();
}

Subset makeSubset(const FontFile &file, GroupMask mask)
{
    std::array<hb_codepoint_t, 256> glyphOf{};
    hb_subset_input_t *input = hb_subset_input_create_or_fail();
    if (!input)
        throw VelquorError(QStringLiteral("Out of system resources"));
    std::unique_ptr<hb_subset_input_t, decltype(&hb_subset_input_destroy)> inputGuard(input, hb_subset_input_destroy);
    hb_set_t *glyphs = hb_subset_input_glyph_set(input);
    for (int byte = 0; byte < 256; ++byte)
        if (mask & (1u << (byte >> kGroupShift)))
            if (const char16_t ch = characterOf(byte))
                if (hb_font_get_nominal_glyph(file.font, ch, &glyphOf[size_t(byte)]))
                    hb_set_add(glyphs, glyphOf[size_t(byte)]);
    // A PDF reader shapes nothing and hints little: the layout tables and the hinting would only
    // add bytes.
    hb_subset_input_set_flags(input, HB_SUBSET_FLAGS_NO_HINTING);
    hb_set_t *drop = hb_subset_input_set(input, HB_SUBSET_SETS_DROP_TABLE_TAG);
    for (const char *tag : {"GSUB", "GPOS", "GDEF", "kern", "DSIG", "gasp"})
        hb_set_add(drop, hb_tag_from_string(tag, 4));
    hb_subset_plan_t *plan = hb_subset_plan_create_or_fail(file.face, input);
    if (!plan)
        throw VelquorError(QStringLiteral("Out of system resources"));
    std::unique_ptr<hb_subset_plan_t, decltype(&hb_subset_plan_destroy)> planGuard(plan, hb_subset_plan_destroy);

    Subset subset;
    const hb_map_t *map = hb_subset_plan_old_to_new_glyph_mapping(plan);
    QByteArray glyphMap(512, '\0');
    OutBuffer cmap;
    cmap.append("/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
                "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
                "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
                "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n");
    std::vector<int> mapped;
    for (int byte = 0; byte < 256; ++byte) {
        if (!glyphOf[size_t(byte)])
            continue;
        const hb_codepoint_t g = hb_map_get(map, glyphOf[size_t(byte)]);
        if (g == HB_MAP_VALUE_INVALID)
            continue;
        glyphMap[byte * 2] = char(g >> 8);
        glyphMap[byte * 2 + 1] = char(g & 0xFF);
        mapped.push_back(byte);
    }
    for (size_t from = 0; from < mapped.size(); from += 100) {
        const size_t to = std::min(mapped.size(), from + 100);
        appendInt(cmap, qint64(to - from));
        cmap.append(" beginbfchar\n");
        for (size_t i = from; i < to; ++i) {
            cmap.append('<');
            appendHex4(cmap, quint32(mapped[i]));
            cmap.append("> <");
            appendHex4(cmap, characterOf(mapped[i]));
            cmap.append(">\n");
        }
        cmap.append("endbfchar\n");
    }
    cmap.append("endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n");
    subset.glyphMap = compressed(glyphMap);
    subset.toUnicode = compressed(QByteArrayView(cmap.data(), cmap.size()));

    hb_face_t *face = hb_subset_plan_execute_or_fail(plan);
    if (!face)
        throw VelquorError(QStringLiteral("Out of system resources"));
    hb_blob_t *blob = hb_face_reference_blob(face);
    unsigned length = 0;
    const char *data = hb_blob_get_data(blob, &length);
    subset.length = qsizetype(length);
    subset.program = compressed(QByteArrayView(data, qsizetype(length)));
    hb_blob_destroy(blob);
    hb_face_destroy(face);
    return subset;
}

std::shared_ptr<const Subset> subsetFor(const FontFile &file, GroupMask mask)
{
    static std::mutex mutex;
    static std::vector<std::pair<GroupMask, std::shared_ptr<const Subset>>> cache;
    constexpr size_t kKept = 32;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        for (auto it = cache.begin(); it != cache.end(); ++it)
            if (it->first == mask) {
                auto found = it->second;
                std::rotate(cache.begin(), it, it + 1);
                return found;
            }
    }
    auto made = std::make_shared<const Subset>(makeSubset(file, mask));
    const std::lock_guard<std::mutex> lock(mutex);
    cache.insert(cache.begin(), {mask, made});
    if (cache.size() > kKept)
        cache.pop_back();
    return made;
}

QByteArray toBytes(const OutBuffer &out) { return QByteArray(out.data(), out.size()); }

} // namespace

PdfFont::PdfFont(const Canvas &canvas) : m_canvas(canvas) {}

void PdfFont::use(unsigned char byte)
{
    fontFile(); // a missing font is found out at the first text
    m_used[byte] = true;
    m_any = true;
}

std::vector<QByteArray> PdfFont::objects(int first) const
{
    const FontFile &file = fontFile();
    const GroupMask mask = groupsOf(m_used);
    const std::shared_ptr<const Subset> subset = subsetFor(file, mask);

    // The subset's name is tagged by its groups, as the same groups make the same font.
    char tag[8] = {};
    quint32 hash = mask * 2654435761u;
    for (int i = 0; i < 6; ++i, hash /= 26)
        tag[i] = char('A' + hash % 26);
    tag[6] = '+';
    const QByteArray name = QByteArray(tag, 7) + "LiberationSans";

    const auto ref = [](int number) { return QByteArray::number(number) + " 0 R"; };
    const auto object = [](int number, const QByteArray &body) {
        return QByteArray::number(number) + " 0 obj\n" + body + "\nendobj\n";
    };
    const auto stream = [&object](int number, const QByteArray &dictionary, const QByteArray &data) {
        return object(number, "<< /Length " + QByteArray::number(data.size()) + dictionary
                                  + " /Filter /FlateDecode >>\n" + "stream\n" + data + "\nendstream");
    };

    // Advances as the canvas measured them, so each glyph lands where the raster drew it: rounded
    // up, as readers place glyphs on quarters of a pixel and a hair short would be a quarter off.
    OutBuffer widths;
    const int pixels = std::max(1, m_canvas.font().pixelSize());
    for (int byte = 0; byte < 256; ++byte) {
        if (!m_used[size_t(byte)])
            continue;
        if (byte == 0 || !m_used[size_t(byte - 1)]) {
            appendInt(widths, byte);
            widths.append(" [");
        } else {
            widths.append(' ');
        }
        const char c = char(byte);
        appendNumber(widths, std::ceil(m_canvas.TextWidth(QByteArrayView(&c, 1)) * 100000.0 / pixels) / 100);
        if (byte == 255 || !m_used[size_t(byte + 1)])
            widths.append("] ");
    }

    const QByteArray box = QByteArray::number(file.scaled(file.xMin)) + ' ' + QByteArray::number(file.scaled(file.yMin))
                           + ' ' + QByteArray::number(file.scaled(file.xMax)) + ' '
                           + QByteArray::number(file.scaled(file.yMax));
    return {
        object(first, "<< /Type /Font /Subtype /Type0 /BaseFont /" + name + " /Encoding /Identity-H /DescendantFonts ["
                          + ref(first + 1) + "] /ToUnicode " + ref(first + 5) + " >>"),
        object(first + 1, "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /" + name
                              + " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >>"
                                " /FontDescriptor "
                              + ref(first + 2) + " /CIDToGIDMap " + ref(first + 4) + " /DW 0 /W [" + toBytes(widths)
                              + "] >>"),
        object(first + 2, "<< /Type /FontDescriptor /FontName /" + name + " /Flags 32 /FontBBox [" + box
                              + "] /ItalicAngle 0 /Ascent " + QByteArray::number(file.scaled(file.ascender))
                              + " /Descent " + QByteArray::number(file.scaled(file.descender)) + " /CapHeight "
                              + QByteArray::number(file.scaled(file.capHeight)) + " /StemV 80 /FontFile2 "
                              + ref(first + 3) + " >>"),
        stream(first + 3, " /Length1 " + QByteArray::number(subset->length), subset->program),
        stream(first + 4, {}, subset->glyphMap),
        stream(first + 5, {}, subset->toUnicode), // what text a reader copies out of the picture
    };
}
