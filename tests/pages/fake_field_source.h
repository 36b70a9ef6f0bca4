// A field source with values the test sets, which counts what it is asked.
#pragma once

#include <array>
#include <map>

#include "pages/LiveFields.h"

// Looks each name up in a map the test fills. An absent name and one mapped to nullopt both answer
// nullopt, and the request is counted before the lookup either way.
class FakeFieldSource : public tezu::pages::FieldSource {
public:
    void startRefresh() override { ++refreshes; }
    std::optional<std::string> text(tezu::pages::FieldName name) override {
        ++asked[size_t(name)];
        auto it = values.find(name);
        if (it == values.end()) {
            return std::nullopt;
        }
        return it->second;
    }
    int totalAsked() const {
        int n = 0;
        for (int a : asked) {
            n += a;
        }
        return n;
    }

    std::map<tezu::pages::FieldName, std::optional<std::string>> values;
    // Indexed by the name's numeric value, which must stay below kFieldNames.
    std::array<int, tezu::pages::kFieldNames> asked{};
    int refreshes = 0;
};
