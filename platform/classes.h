// A list of 8-bit lines, as the store fills it and the list boxes hold it.
#pragma once

#include <string>
#include <vector>

class TStrings {
public:
    virtual ~TStrings() = default;
    // Between BeginUpdate and EndUpdate a list may hold back what it shows.
    virtual void BeginUpdate() {}
    virtual void EndUpdate() {}
    virtual void Clear() = 0;
    virtual void Add(const std::string& line) = 0;
    virtual int Count() const = 0;
    virtual const std::string& Strings(int index) const = 0;

    // Replaces the whole content with the given lines.
    void Assign(const std::vector<std::string>& lines);
};

// A plain list in memory.
class TStringList : public TStrings {
public:
    void Clear() override { lines_.clear(); }
    void Add(const std::string& line) override { lines_.push_back(line); }
    int Count() const override { return static_cast<int>(lines_.size()); }
    const std::string& Strings(int index) const override { return lines_.at(static_cast<size_t>(index)); }
    const std::vector<std::string>& Lines() const { return lines_; }

private:
    std::vector<std::string> lines_;
};
