#pragma once

#include <QString>

#include <utility>
#include <vector>

// One data row as ordered (header, cell text) pairs. A key keeps the position
// of its first insertion; inserting it again replaces only its value.
class FieldMapping {
public:
    using Entry = std::pair<QString, QString>;

    void insert(const QString& key, const QString& value)
    {
        for (Entry& entry : m_entries) {
            if (entry.first == key) {
                entry.second = value;
                return;
            }
        }
        m_entries.emplace_back(key, value);
    }

    bool contains(const QString& key) const
    {
        for (const Entry& entry : m_entries) {
            if (entry.first == key)
                return true;
        }
        return false;
    }

    QString value(const QString& key) const
    {
        for (const Entry& entry : m_entries) {
            if (entry.first == key)
                return entry.second;
        }
        return {};
    }

    const std::vector<Entry>& entries() const { return m_entries; }
    bool empty() const { return m_entries.empty(); }
    std::size_t size() const { return m_entries.size(); }

private:
    std::vector<Entry> m_entries;
};
