#include "layout/rowmeasure.h"

#include "language/annotationlines.h"

#include <algorithm>
#include <cstring>

bool annotationAttaches(Annotation annotation) { return attachesToRow(annotation); }

FootLead footLeadOf(int role)
{
    if (role < 0)
        return FootNone;
    switch (Role(role)) {
    case Role::HI:
        return FootNearTop;
    case Role::LO:
    case Role::PULSE:
        return FootNearBottom;
    case Role::TRISTATE:
    case Role::DATABEGINSLOW:
        return FootNearMiddle;
    case Role::HISLOW:
        return FootFarTop;
    case Role::LOSLOW:
        return FootFarBottom;
    default:
        return FootNone;
    }
}

RowMeasure::Rules RowMeasure::rulesFor(const Canvas &canvas, const SymbolTable &symbols)
{
    return rulesFor(canvas, drawRoles(symbols));
}

RowMeasure::Rules RowMeasure::rulesFor(const Canvas &canvas, const std::array<signed char, 256> &roles)
{
    return rulesFor(canvas, roles, nullptr);
}

RowMeasure::Rules RowMeasure::rulesFor(const Canvas &canvas, const std::array<signed char, 256> &roles,
                                       const std::array<bool, 256> *taken)
{
    Rules rules;
    for (int b = 0; b < 256; ++b) {
        const char byte = char(b);
        rules.advance[size_t(b)] = !taken || (*taken)[size_t(b)] ? canvas.TextWidth(QByteArrayView(&byte, 1)) : -1;
        rules.pass[size_t(b)] = passActionOf(roles[size_t(b)]);
        rules.lead[size_t(b)] = footLeadOf(roles[size_t(b)]);
    }
    return rules;
}

RowMeasure::Rules RowMeasure::rulesFor(const Canvas &canvas, const SymbolTable &symbols, const QList<QByteArray> &lines)
{
    std::array<bool, 256> used{};
    RowText row;
    const auto use = [&used](QByteArrayView text) {
        for (char c : text)
            used[static_cast<unsigned char>(c)] = true;
    };
    for (const QByteArray &line : lines) {
        if (splitRow(line, row))
            use(row.label);
        else if (const Annotation a = annotationOf(line); a == Annotation::Title || a == Annotation::Caption)
            use(annotationText(line));
        else if (a == Annotation::Label)
            use(labelText(line));
        else if (a == Annotation::Group)
            use(groupName(line));
    }
    return rulesFor(canvas, drawRoles(symbols), &used);
}

void RowMeasure::measureBy(const Canvas &canvas, const std::array<signed char, 256> &roles)
{
    std::array<bool, 256> taken;
    for (int b = 0; b < 256; ++b)
        taken[size_t(b)] = m_unmeasured || m_rules.advance[size_t(b)] >= 0;
    setRules(rulesFor(canvas, roles, &taken));
}

LineMeasure RowMeasure::measureLine(QByteArrayView line, const Rules &rules)
{
    LineMeasure m;
    const auto widthOf = [&rules](QByteArrayView text) {
        int width = 0;
        for (char c : text) {
            const int advance = rules.advance[static_cast<unsigned char>(c)];
            if (advance < 0)
                return -1;
            width += advance;
        }
        return width;
    };
    if (!line.isEmpty() && line.front() == '@')
        m.annotation = annotationOf(line);
    if (m.annotation == Annotation::Title || m.annotation == Annotation::Caption)
        m.labelWidth = widthOf(annotationText(line));
    else if (m.annotation == Annotation::Label)
        m.labelWidth = widthOf(labelText(line));
    else if (m.annotation == Annotation::Group)
        m.labelWidth = widthOf(groupName(line));
    RowText row;
    if (m.isAnnotation() || !splitRow(line, row))
        return m;
    m.dataStart = int(row.dataStart);
    m.cells = int(row.data.size());
    m.labelWidth = widthOf(row.label);
    passCells(
        row.data.first(std::min<qsizetype>(row.data.size(), MaxDrawnCells)), rules.pass,
        [&m](bool open) { m.bus = open ? 1 : 0; },
        [&m](qsizetype i) {
            m.markers.set(int(i));
            return true;
        });
    return m;
}

namespace {

// Calls f(cell) for each cell set in columns, in order.
template <class F>
void forCells(const MarkerColumns &columns, F &&f)
{
    for (int word = 0; word < 2; ++word)
        for (quint64 bits = columns.bits[word]; bits; bits &= bits - 1)
            f(word * 64 + __builtin_ctzll(bits));
}

} // namespace

void RowMeasure::Chunk::sum(const Rules &rules)
{
    rows = labelWidth = maxCells = markers = titles = captions = titleWidth = colourLines = 0;
    unmeasured = false;
    overlayLines.clear();
    bus = -1;
    columns = {};
    lastMarker.fill(-1);
    strokes.clear();
    slotStart.clear();
    std::fill(std::begin(slotBits), std::end(slotBits), 0);
    // The slot of the stroke after the marker in cell k of a line, or -1.
    const auto slotOf = [&](int i, const LineMeasure &m, int k, FootLead &lead) {
        if (k + 1 >= std::min(m.cells, MaxDrawnCells))
            return -1;
        lead = FootLead(rules.lead[static_cast<unsigned char>(line(i)[m.dataStart + k + 1])]);
        return lead == FootNone ? -1 : 2 * k + (lead >= FootFarTop);
    };
    std::array<int, 2 * MaxDrawnCells + 1> count{};
    int lastDataStart = -1;
    for (int i = 0; i < lines(); ++i) {
        const LineMeasure &m = measures[size_t(i)];
        if (m.annotation == Annotation::Title || m.annotation == Annotation::Caption) {
            ++(m.annotation == Annotation::Title ? titles : captions);
            titleWidth = std::max(titleWidth, m.labelWidth);
            unmeasured = unmeasured || m.labelWidth < 0;
        } else if (isDiagramAnnotation(m.annotation)) {
            overlayLines.push_back({i, rows, lastDataStart});
            unmeasured = unmeasured || m.labelWidth < 0;
        }
        colourLines += m.annotation == Annotation::Fill;
        if (m.annotation == Annotation::Label) {
            labelWidth = std::max(labelWidth, m.labelWidth);
            unmeasured = unmeasured || m.labelWidth < 0;
        }
        if (!m.isRow())
            continue;
        lastDataStart = m.dataStart;
        if (m.markers.any()) {
            markers += m.markers.count();
            columns |= m.markers;
            forCells(m.markers, [&](int k) {
                lastMarker[size_t(k)] = qint16(rows);
                FootLead lead;
                const int slot = slotOf(i, m, k, lead);
                if (slot >= 0)
                    ++count[size_t(slot) + 1];
            });
        }
        ++rows;
        labelWidth = std::max(labelWidth, m.labelWidth);
        unmeasured = unmeasured || m.labelWidth < 0;
        maxCells = std::max(maxCells, m.cells);
        if (m.bus >= 0)
            bus = m.bus;
    }
    if (!columns.any())
        return;
    for (size_t s = 1; s < count.size(); ++s)
        count[s] += count[s - 1];
    if (count.back() == 0)
        return;
    slotStart.assign(count.begin(), count.end());
    strokes.resize(size_t(count.back()));
    for (int i = 0, row = 0; i < lines(); ++i) {
        const LineMeasure &m = measures[size_t(i)];
        if (!m.isRow())
            continue;
        forCells(m.markers, [&](int k) {
            FootLead lead;
            const int slot = slotOf(i, m, k, lead);
            if (slot < 0)
                return;
            slotBits[slot / 64] |= quint64(1) << (slot % 64);
            const int level = (lead - FootNearTop) % 3;
            strokes[size_t(count[size_t(slot)]++)] = quint16(row | level << 14);
        });
        ++row;
    }
}

struct RowMeasure::Piece
{
    QByteArrayView bytes;
    LineMeasure measure;
};

void RowMeasure::setRules(const Rules &rules)
{
    if (rules == m_rules)
        return;
    m_rules = rules;
    for (ChunkPtr &chunk : m_chunks) {
        auto again = std::make_shared<Chunk>(*chunk);
        for (int i = 0; i < again->lines(); ++i)
            again->measures[size_t(i)] = measureLine(again->line(i), m_rules);
        again->sum(m_rules);
        chunk = std::move(again);
    }
    total();
}

void RowMeasure::assign(QByteArrayView bytes, const std::vector<qsizetype> &ends)
{
    m_chunks.clear();
    qsizetype start = 0;
    for (size_t first = 0; first < ends.size(); first += ChunkLines) {
        const size_t n = std::min<size_t>(ChunkLines, ends.size() - first);
        auto chunk = std::make_shared<Chunk>();
        const qsizetype chunkStart = start;
        const qsizetype chunkEnd = ends[first + n - 1];
        chunk->bytes = bytes.sliced(chunkStart, chunkEnd - chunkStart).toByteArray();
        chunk->ends.reserve(n);
        chunk->measures.reserve(n);
        for (size_t i = first; i < first + n; ++i) {
            chunk->ends.push_back(int(ends[i] - chunkStart));
            chunk->measures.push_back(measureLine(bytes.sliced(start, ends[i] - start), m_rules));
            start = ends[i];
        }
        chunk->sum(m_rules);
        m_chunks.push_back(std::move(chunk));
    }
    total();
}

void RowMeasure::assign(const QList<QByteArray> &lines)
{
    QByteArray bytes;
    std::vector<qsizetype> ends;
    ends.reserve(size_t(lines.size()));
    for (const QByteArray &line : lines) {
        bytes += line;
        ends.push_back(bytes.size());
    }
    assign(bytes, ends);
}

bool RowMeasure::replace(int first, int count, const QList<QByteArray> &lines)
{
    Q_ASSERT(first >= 0 && count >= 0 && first + count <= m_lineCount);
    if (m_chunks.empty()) {
        if (lines.isEmpty())
            return false;
        assign(lines);
        return true;
    }
    int c0Lines = 0, c1Lines = 0;
    int c0 = chunkOfLine(first, c0Lines);
    int c1 = count > 0 ? chunkOfLine(first + count - 1, c1Lines) : c0;
    if (count == 0)
        c1Lines = c0Lines;

    if (count == lines.size()) {
        bool same = true;
        int c = c0, base = c0Lines;
        for (int i = 0; i < count && same; ++i) {
            while (first + i - base >= m_chunks[size_t(c)]->lines())
                base += m_chunks[size_t(c++)]->lines();
            same = m_chunks[size_t(c)]->line(first + i - base) == QByteArrayView(lines[i]);
        }
        if (same)
            return false;
    }

    int kept = 0;
    for (int c = c0; c <= c1; ++c)
        kept += m_chunks[size_t(c)]->lines();
    kept -= count;
    // Small chunks would make every walk longer: one this small takes in a neighbour.
    if (kept + lines.size() < MergeBelow) {
        if (c1 + 1 < int(m_chunks.size())) {
            ++c1;
        } else if (c0 > 0) {
            --c0;
            c0Lines -= m_chunks[size_t(c0)]->lines();
        }
    }

    // The old chunks stay alive in `held` while their bytes are copied into the new ones.
    const std::vector<ChunkPtr> held(m_chunks.begin() + c0, m_chunks.begin() + c1 + 1);
    std::vector<Piece> pieces;
    pieces.reserve(size_t(kept + lines.size() + MergeBelow));
    int at = c0Lines;
    auto insertNew = [&] {
        for (const QByteArray &line : lines)
            pieces.push_back({line, measureLine(line, m_rules)});
    };
    bool inserted = false;
    for (const ChunkPtr &chunk : held) {
        for (int i = 0; i < chunk->lines(); ++i, ++at) {
            if (at == first && !inserted) {
                insertNew();
                inserted = true;
            }
            if (at < first || at >= first + count)
                pieces.push_back({chunk->line(i), chunk->measures[size_t(i)]});
        }
    }
    if (!inserted)
        insertNew();
    rebuild(c0, c1, pieces);
    total();
    return true;
}

void RowMeasure::rebuild(int firstChunk, int lastChunk, std::vector<Piece> &pieces)
{
    const int n = int(pieces.size());
    const int parts = (n + ChunkLines - 1) / ChunkLines;
    std::vector<ChunkPtr> built;
    built.reserve(size_t(parts));
    int from = 0;
    for (int p = 0; p < parts; ++p) {
        const int to = int(qint64(n) * (p + 1) / parts);
        auto chunk = std::make_shared<Chunk>();
        qsizetype size = 0;
        for (int i = from; i < to; ++i)
            size += pieces[size_t(i)].bytes.size();
        // Copied straight into bytes of the final size: an append a line was half of a key's
        // rebuild of its chunk.
        chunk->bytes.resize(size);
        char *out = chunk->bytes.data();
        chunk->ends.reserve(size_t(to - from));
        chunk->measures.reserve(size_t(to - from));
        qsizetype end = 0;
        for (int i = from; i < to; ++i) {
            const QByteArrayView line = pieces[size_t(i)].bytes;
            if (!line.isEmpty())
                std::memcpy(out + end, line.data(), size_t(line.size()));
            end += line.size();
            chunk->ends.push_back(int(end));
            chunk->measures.push_back(pieces[size_t(i)].measure);
        }
        chunk->sum(m_rules);
        built.push_back(std::move(chunk));
        from = to;
    }
    m_chunks.erase(m_chunks.begin() + firstChunk, m_chunks.begin() + lastChunk + 1);
    m_chunks.insert(m_chunks.begin() + firstChunk, built.begin(), built.end());
}

void RowMeasure::total()
{
    ++m_generation;
    m_footIndex.reset();
    m_overlay.reset();
    m_lineCount = m_rowCount = m_labelWidth = m_maxCells = m_titles = m_captions = m_titleWidth = m_colourLines = 0;
    m_unmeasured = false;
    for (const ChunkPtr &chunk : m_chunks) {
        m_unmeasured = m_unmeasured || chunk->unmeasured;
        m_titles += chunk->titles;
        m_colourLines += chunk->colourLines;
        m_captions += chunk->captions;
        m_titleWidth = std::max(m_titleWidth, chunk->titleWidth);
        m_lineCount += chunk->lines();
        m_rowCount += chunk->rows;
        m_labelWidth = std::max(m_labelWidth, chunk->labelWidth);
        m_maxCells = std::max(m_maxCells, chunk->maxCells);
    }
}

int RowMeasure::chunkOfLine(int line, int &linesBefore) const
{
    linesBefore = 0;
    const int last = int(m_chunks.size()) - 1;
    for (int c = 0; c < last; ++c) {
        const int n = m_chunks[size_t(c)]->lines();
        if (line < linesBefore + n)
            return c;
        linesBefore += n;
    }
    return last; // the last chunk also takes lines appended at the end
}

int RowMeasure::chunkOfRow(int row, int &rowsBefore) const
{
    rowsBefore = 0;
    for (int c = 0; c < int(m_chunks.size()); ++c) {
        const int n = m_chunks[size_t(c)]->rows;
        if (row < rowsBefore + n)
            return c;
        rowsBefore += n;
    }
    return int(m_chunks.size());
}

QByteArrayView RowMeasure::line(int index) const
{
    if (index < 0 || index >= m_lineCount)
        return {};
    int before = 0;
    const Chunk &chunk = *m_chunks[size_t(chunkOfLine(index, before))];
    return chunk.line(index - before);
}

QList<QByteArray> RowMeasure::lines() const
{
    QList<QByteArray> all;
    all.reserve(m_lineCount);
    for (const ChunkPtr &chunk : m_chunks)
        for (int i = 0; i < chunk->lines(); ++i)
            all.append(chunk->line(i).toByteArray());
    return all;
}

RowMeasure::RowSpan RowMeasure::rowSpan(int row) const
{
    RowSpan span;
    int rowsBefore = 0;
    const int c = chunkOfRow(row, rowsBefore);
    if (row < 0 || c >= int(m_chunks.size()))
        return span;
    int linesBefore = 0;
    for (int i = 0; i < c; ++i)
        linesBefore += m_chunks[size_t(i)]->lines();
    const Chunk &chunk = *m_chunks[size_t(c)];
    for (int i = 0; i < chunk.lines(); ++i) {
        const LineMeasure &m = chunk.measures[size_t(i)];
        if (!m.isRow())
            continue;
        if (rowsBefore++ == row)
            return {linesBefore + i, m.dataStart, m.cells};
    }
    return span;
}

int RowMeasure::rowOfLine(int line) const
{
    if (line < 0 || line >= m_lineCount)
        return -1;
    int linesBefore = 0, rows = 0;
    const int c = chunkOfLine(line, linesBefore);
    for (int i = 0; i < c; ++i)
        rows += m_chunks[size_t(i)]->rows;
    const Chunk &chunk = *m_chunks[size_t(c)];
    for (int i = 0; i < line - linesBefore; ++i)
        rows += chunk.measures[size_t(i)].isRow();
    return chunk.measures[size_t(line - linesBefore)].isRow() ? rows : -1;
}

RowMeasure::Carried RowMeasure::carriedTo(int row) const
{
    Carried carried;
    int rows = 0;
    auto take = [&carried](int markers, const MarkerColumns &columns, signed char bus) {
        carried.markers += markers;
        carried.columns |= columns;
        if (bus >= 0)
            carried.inBus = bus > 0;
    };
    for (const ChunkPtr &chunk : m_chunks) {
        if (rows + chunk->rows <= row) {
            take(chunk->markers, chunk->columns, chunk->bus);
            rows += chunk->rows;
            continue;
        }
        for (int i = 0; i < chunk->lines() && rows < row; ++i) {
            const LineMeasure &m = chunk->measures[size_t(i)];
            if (!m.isRow())
                continue;
            take(m.markers.count(), m.markers, m.bus);
            ++rows;
        }
        break;
    }
    return carried;
}

MarkerColumns RowMeasure::columnsFrom(int row) const
{
    MarkerColumns columns;
    int rows = 0;
    for (const ChunkPtr &chunk : m_chunks) {
        if (rows >= row) {
            columns |= chunk->columns;
        } else if (rows + chunk->rows > row) {
            int r = rows;
            for (const LineMeasure &m : chunk->measures)
                if (m.isRow() && r++ >= row)
                    columns |= m.markers;
        }
        rows += chunk->rows;
    }
    return columns;
}

RowMeasure::FootStroke RowMeasure::SlotStrokes::operator[](int i) const
{
    const Run *run =
        std::upper_bound(m_runs, m_runs + m_runCount, i, [](int i, const Run &r) { return i < r.index; }) - 1;
    return run->at(i - run->index);
}

const RowMeasure::FootIndex &RowMeasure::footIndex() const
{
    if (m_footIndex)
        return *m_footIndex;
    auto index = std::make_shared<FootIndex>();
    int rows = 0;
    for (const ChunkPtr &chunk : m_chunks) {
        for (int w = 0; w < 4; ++w) {
            for (quint64 bits = chunk->slotBits[w]; bits; bits &= bits - 1) {
                const int slot = w * 64 + __builtin_ctzll(bits);
                std::vector<SlotStrokes::Run> &runs = index->bySlot[size_t(slot)];
                const int first = chunk->slotStart[size_t(slot)], count = chunk->slotStart[size_t(slot) + 1] - first;
                const int at = runs.empty() ? 0 : runs.back().index + runs.back().count;
                runs.push_back({chunk->strokes.data() + first, count, at, rows, rows + chunk->rows});
            }
        }
        rows += chunk->rows;
    }
    m_footIndex = std::move(index);
    return *m_footIndex;
}

std::vector<RowMeasure::SlotStrokes> RowMeasure::footStrokesBefore(int before) const
{
    const FootIndex &index = footIndex();
    std::vector<SlotStrokes> all;
    for (int slot = 0; slot < 2 * MaxDrawnCells; ++slot) {
        const std::vector<SlotStrokes::Run> &runs = index.bySlot[size_t(slot)];
        if (runs.empty() || runs.front().rowBase >= before)
            continue;
        // The runs of chunks wholly above, and the part above of the chunk that holds `before`.
        const auto whole = std::partition_point(runs.begin(), runs.end(),
                                                [before](const SlotStrokes::Run &r) { return r.rowEnd <= before; });
        SlotStrokes strokes;
        strokes.m_slot = slot;
        strokes.m_runs = runs.data();
        strokes.m_runCount = int(whole - runs.begin());
        strokes.m_size = whole == runs.begin() ? 0 : (whole - 1)->index + (whole - 1)->count;
        if (whole != runs.end() && whole->rowBase < before) {
            const int above =
                int(std::partition_point(whole->rows, whole->rows + whole->count,
                                         [&](quint16 p) { return whole->rowBase + (p & 0x3fff) < before; })
                    - whole->rows);
            if (above > 0) {
                ++strokes.m_runCount;
                strokes.m_size = whole->index + above;
            }
        }
        if (strokes.m_size > 0)
            all.push_back(strokes);
    }
    return all;
}

std::array<int, MaxDrawnCells> RowMeasure::lastMarkersBefore(int before) const
{
    std::array<int, MaxDrawnCells> last;
    last.fill(-1);
    int rowsBefore = 0;
    const int c = chunkOfRow(before, rowsBefore);
    MarkerColumns found;
    if (c < int(m_chunks.size())) {
        const Chunk &chunk = *m_chunks[size_t(c)];
        for (int i = 0, row = rowsBefore; i < chunk.lines() && row < before; ++i) {
            const LineMeasure &m = chunk.measures[size_t(i)];
            if (!m.isRow())
                continue;
            if (m.markers.any()) {
                forCells(m.markers, [&](int k) { last[size_t(k)] = row; });
                found |= m.markers;
            }
            ++row;
        }
    }
    for (int i = std::min(c, int(m_chunks.size())) - 1; i >= 0; --i) {
        const Chunk &chunk = *m_chunks[size_t(i)];
        rowsBefore -= chunk.rows;
        MarkerColumns fresh;
        for (int w = 0; w < 2; ++w)
            fresh.bits[w] = chunk.columns.bits[w] & ~found.bits[w];
        forCells(fresh, [&](int k) { last[size_t(k)] = rowsBefore + chunk.lastMarker[size_t(k)]; });
        found |= fresh;
    }
    return last;
}

const Overlay &RowMeasure::overlay() const
{
    if (m_overlay)
        return *m_overlay;
    QList<OverlayLine> lines;
    int rowsBefore = 0;
    // The data start of the last row of the chunks before, asked for only by a @nodes line
    // whose row above lies there.
    int lastDataStart = -1, lastKnownRows = 0;
    for (const ChunkPtr &chunk : m_chunks) {
        for (const Chunk::OverlayAt &at : chunk->overlayLines) {
            const LineMeasure &m = chunk->measures[size_t(at.line)];
            const int rows = rowsBefore + at.rows;
            int dataStart = at.aboveDataStart;
            if (dataStart < 0 && rows > 0 && m.annotation == Annotation::Nodes) {
                if (lastKnownRows != rowsBefore) {
                    lastDataStart = rowSpan(rowsBefore - 1).dataStart;
                    lastKnownRows = rowsBefore;
                }
                dataStart = lastDataStart;
            }
            lines.append({m.annotation, chunk->line(at.line), rows, rows > 0 ? dataStart : -1, m.labelWidth});
        }
        rowsBefore += chunk->rows;
    }
    const auto markerAt = [this](int k, int &row, int &cell) {
        int rows = 0, seen = 0;
        for (const ChunkPtr &chunk : m_chunks) {
            if (seen + chunk->markers <= k) {
                seen += chunk->markers;
                rows += chunk->rows;
                continue;
            }
            for (const LineMeasure &m : chunk->measures) {
                if (!m.isRow())
                    continue;
                bool found = false;
                forCells(m.markers, [&](int c) {
                    if (!found && seen++ == k) {
                        row = rows;
                        cell = c;
                        found = true;
                    }
                });
                if (found)
                    return true;
                ++rows;
            }
        }
        return false;
    };
    m_overlay = std::make_shared<const Overlay>(Overlay::build(lines, m_rowCount, markerAt));
    return *m_overlay;
}
