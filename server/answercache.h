// Answers kept by the hash of what made them, bounded in bytes; the least recently used go first.
// Shared by the workers that fill it and the event thread that serves from it.
#pragma once

#include <QByteArray>
#include <QHash>
#include <list>
#include <memory>
#include <mutex>

namespace kroki {

struct CachedAnswer
{
    int status = 200;
    QByteArray contentType;
    QByteArray body;
    int warnings = 0;
};

class AnswerCache
{
public:
    explicit AnswerCache(qint64 maxBytes) : m_maxBytes(maxBytes) {}

    std::shared_ptr<const CachedAnswer> find(const QByteArray &key);
    // An answer larger than an eighth of the cache is not kept: it would push out many small ones.
    void insert(const QByteArray &key, std::shared_ptr<const CachedAnswer> answer);
    qint64 bytes() const;
    qsizetype count() const;

private:
    struct Entry
    {
        QByteArray key;
        std::shared_ptr<const CachedAnswer> answer;
        qint64 bytes;
    };
    mutable std::mutex m_mutex;
    std::list<Entry> m_order; // most recent first
    QHash<QByteArray, std::list<Entry>::iterator> m_index;
    qint64 m_bytes = 0;
    const qint64 m_maxBytes;
};

} // namespace kroki
