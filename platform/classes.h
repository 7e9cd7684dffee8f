// A list of 8-bit lines, as the store fills it and the list boxes hold it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Lines of bytes kept one after another in one block, each found by where it ends: the
// names of a book of a million persons take two allocations, not a million.
class PackedLines {
public:
    // Room for that many lines of that many bytes in all, taken from the system only as
    // lines fill it: no copy to a larger place on the way.
    void reserve(size_t lines, size_t bytes)
    {
        ends_.reserve(lines);
        bytes_.reserve(bytes);
    }
    void add(std::string_view line)
    {
        bytes_.append(line);
        ends_.push_back(bytes_.size());
    }
    // Takes the line away; the lines after it move up.
    void erase(size_t i)
    {
        const size_t start = i == 0 ? 0 : ends_[i - 1];
        const size_t length = ends_[i] - start;
        bytes_.erase(start, length);
        ends_.erase(ends_.begin() + static_cast<std::ptrdiff_t>(i));
        for (size_t later = i; later < ends_.size(); ++later)
            ends_[later] -= length;
    }
    size_t size() const { return ends_.size(); }
    std::string_view operator[](size_t i) const
    {
        const size_t start = i == 0 ? 0 : ends_[i - 1];
        return std::string_view(bytes_).substr(start, ends_[i] - start);
    }

private:
    std::string bytes_;
    std::vector<size_t> ends_;
};

class TStrings {
public:
    virtual ~TStrings() = default;
    // Replaces the whole content with the given lines, in one step.
    virtual void Assign(std::vector<std::string> lines) = 0;
    virtual int Count() const = 0;
    virtual std::string_view Strings(int index) const = 0;
};

// A plain list in memory.
class TStringList : public TStrings {
public:
    void Assign(std::vector<std::string> lines) override { lines_ = std::move(lines); }
    int Count() const override { return static_cast<int>(lines_.size()); }
    std::string_view Strings(int index) const override { return lines_.at(static_cast<size_t>(index)); }
    const std::vector<std::string>& Lines() const { return lines_; }

private:
    std::vector<std::string> lines_;
};
