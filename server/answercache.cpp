#include "answercache.h"

namespace kroki {

namespace {

// What an entry holds beyond its bytes: the key, the list and hash nodes.
constexpr qint64 EntryOverhead = 160;

} // namespace

std::shared_ptr<const CachedAnswer> AnswerCache::find(const QByteArray &key)
{
    std::lock_guard lock(m_mutex);
    const auto it = m_index.constFind(key);
    if (it == m_index.constEnd())
        return nullptr;
    m_order.splice(m_order.begin(), m_order, *it);
    return (*it)->answer;
}

void AnswerCache::insert(const QByteArray &key, std::shared_ptr<const CachedAnswer> answer)
{
    const qint64 size = answer->body.size() + answer->contentType.size() + key.size() + EntryOverhead;
    if (size > m_maxBytes / 8)
        return;
    std::lock_guard lock(m_mutex);
    if (m_index.contains(key))
        return;
    m_order.push_front(Entry{key, std::move(answer), size});
    m_index.insert(key, m_order.begin());
    m_bytes += size;
    while (m_bytes > m_maxBytes && !m_order.empty()) {
        m_bytes -= m_order.back().bytes;
        m_index.remove(m_order.back().key);
        m_order.pop_back();
    }
}

qint64 AnswerCache::bytes() const
{
    std::lock_guard lock(m_mutex);
    return m_bytes;
}

qsizetype AnswerCache::count() const
{
    std::lock_guard lock(m_mutex);
    return m_index.size();
}

} // namespace kroki
