// The count of a batch over every port of a station.
#pragma once

#include <QtGlobal>

// The places of a batch of --count units, shared by the ports: a write takes its place before it
// starts, so that the station never programs more receivers than asked for.
class Batch {
public:
    explicit Batch(int count)
        : m_count(count)
    {
    }
    bool complete() const { return m_count > 0 && m_done >= m_count; }
    // Every place left is taken by a unit in flight: no other receiver needs to be read.
    bool full() const { return m_count > 0 && m_done + m_claimed >= m_count; }
    bool claim()
    {
        if (m_count > 0 && m_done + m_claimed >= m_count)
            return false;
        ++m_claimed;
        return true;
    }
    void release(bool done)
    {
        m_claimed = qMax(0, m_claimed - 1);
        if (done)
            ++m_done;
    }
    void countDone() { ++m_done; } // a unit that needed no place: a verify
    int count() const { return m_count; }
    int done() const { return m_done; }

private:
    int m_count; // 0: no limit
    int m_done = 0;
    int m_claimed = 0;
};
