/*
 * Splits one CSV line into views at every comma, trimming the spaces and tabs around each field
 * and a trailing CR, with no quoting.
 */
#include "csv_fields.h"

namespace formats::csv {

std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

void splitFields(std::string_view line, std::vector<std::string_view>& fields) {
    fields.clear();
    for (;;) {
        const std::size_t comma = line.find(',');
        fields.push_back(trimBlanks(line.substr(0, comma)));
        // n commas give n+1 fields: "a,,b" yields "a", "", "b".
        if (comma == std::string_view::npos) return;
        line.remove_prefix(comma + 1);
    }
}

}  // namespace formats::csv
