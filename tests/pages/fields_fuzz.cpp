// Feeds arbitrary custom lines to the field layout and expansion: none may
// crash, lay a field outside the row, or put a byte the module cannot show
// into a field's cells.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "pages/LiveFields.h"

namespace {

class EchoSource : public tezu::pages::FieldSource {
public:
    explicit EchoSource(std::string value) : value_(std::move(value)) {}
    std::optional<std::string> text(tezu::pages::FieldName name) override {
        if (size_t(name) % 3 == 0) {
            return std::nullopt;
        }
        return value_;
    }

private:
    std::string value_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    char line[20];
    std::memset(line, ' ', sizeof line);
    std::memcpy(line, data, size < 20 ? size : 20);
    tezu::pages::LineLayout layout = tezu::pages::layoutLine(line);
    if (layout.fieldCount < 0 || layout.fieldCount > tezu::pages::kMaxFieldsPerLine) {
        std::abort();
    }
    int end = 0;
    for (int k = 0; k < layout.fieldCount; ++k) {
        const auto& field = layout.fields[size_t(k)];
        if (field.column < end || field.width < 4 || field.column + field.width > 20) {
            std::abort();
        }
        end = field.column + field.width;
    }
    // The rest of the input as every value.
    EchoSource source(size > 20 ? std::string(reinterpret_cast<const char*>(data) + 20, size - 20)
                                : std::string());
    auto cells = tezu::pages::expandLine(layout, source);
    for (int k = 0; k < layout.fieldCount; ++k) {
        const auto& field = layout.fields[size_t(k)];
        for (int i = field.column; i < field.column + field.width; ++i) {
            unsigned char c = static_cast<unsigned char>(cells[size_t(i)]);
            if (c < 0x20 || c > 0x7E) {
                std::abort();
            }
        }
    }
    return 0;
}
