#include "layout/rowmeasure.h"

#include <algorithm>

PassAction passActionOf(int role)
{
    if (role < 0)
        return PassNothing;
    switch (Role(role)) {
    case Role::DATABEGINSLOW:
    case Role::DATACROSS:
    case Role::DATABEGIN:
        return PassBusOpens;
    case Role::DATAENDSLOW:
    case Role::DATAEND:
        return PassBusCloses;
    case Role::MARKER:
        return PassMarker;
    default:
        return PassNothing;
    }
}

RowMeasure::Rules RowMeasure::rulesFor(const Canvas &canvas, const SymbolTable &symbols)
{
    Rules rules;
    const std::array<signed char, 256> roles = drawRoles(symbols);
    for (int b = 0; b < 256; ++b) {
        const char byte = char(b);
        rules.advance[size_t(b)] = canvas.TextWidth(QByteArrayView(&byte, 1));
        rules.pass[size_t(b)] = passActionOf(roles[size_t(b)]);
    }
    return rules;
}

LineMeasure RowMeasure::measureLine(QByteArrayView line, const Rules &rules)
{
    LineMeasure m;
    RowText row;
    if (!splitRow(line, row))
        return m;
    m.dataStart = int(row.dataStart);
    m.cells = int(row.data.size());
    for (char c : row.label)
        m.labelWidth += rules.advance[static_cast<unsigned char>(c)];
    const qsizetype drawn = std::min<qsizetype>(row.data.size(), MaxDrawnCells);
    for (qsizetype i = 0; i < drawn; ++i) {
        switch (rules.pass[static_cast<unsigned char>(row.data[i])]) {
        case PassBusOpens:
            m.bus = 1;
            break;
        case PassBusCloses:
            m.bus = 0;
            break;
        case PassMarker:
            m.markers.set(int(i));
            break;
        default:
            break;
        }
    }
    return m;
}

void RowMeasure::Chunk::sum()
{
    rows = labelWidth = maxCells = markers = 0;
    bus = -1;
    columns = {};
    for (const LineMeasure &m : measures) {
        if (!m.isRow())
            continue;
        ++rows;
        labelWidth = std::max(labelWidth, m.labelWidth);
        maxCells = std::max(maxCells, m.cells);
        if (m.markers.any()) {
            markers += m.markers.count();
            columns |= m.markers;
        }
        if (m.bus >= 0)
            bus = m.bus;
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
        again->sum();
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
        chunk->sum();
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
        chunk->bytes.reserve(size);
        chunk->ends.reserve(size_t(to - from));
        chunk->measures.reserve(size_t(to - from));
        for (int i = from; i < to; ++i) {
            chunk->bytes.append(pieces[size_t(i)].bytes);
            chunk->ends.push_back(int(chunk->bytes.size()));
            chunk->measures.push_back(pieces[size_t(i)].measure);
        }
        chunk->sum();
        built.push_back(std::move(chunk));
        from = to;
    }
    m_chunks.erase(m_chunks.begin() + firstChunk, m_chunks.begin() + lastChunk + 1);
    m_chunks.insert(m_chunks.begin() + firstChunk, built.begin(), built.end());
}

void RowMeasure::total()
{
    ++m_generation;
    m_lineCount = m_rowCount = m_labelWidth = m_maxCells = 0;
    for (const ChunkPtr &chunk : m_chunks) {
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
