// A list of 8-bit lines, as the store fills it and the list boxes hold it.
#pragma once

#include <string>
#include <vector>

class TStrings {
public:
    virtual ~TStrings() = default;
    // Replaces the whole content with the given lines, in one step.
    virtual void Assign(std::vector<std::string> lines) = 0;
    virtual int Count() const = 0;
    virtual const std::string& Strings(int index) const = 0;
};

// A plain list in memory.
class TStringList : public TStrings {
public:
    void Assign(std::vector<std::string> lines) override { lines_ = std::move(lines); }
    int Count() const override { return static_cast<int>(lines_.size()); }
    const std::string& Strings(int index) const override { return lines_.at(static_cast<size_t>(index)); }
    const std::vector<std::string>& Lines() const { return lines_; }

private:
    std::vector<std::string> lines_;
};
