// The fields of one line of a comma-separated text, as the CSV recordings
// (csv_recording.h), their sidecars (tracker_meta.h) and orientation_replay
// read them: split at every comma, without quoting (the files hold numbers
// and plain names), each field without the blanks around it.
#pragma once

#include <string_view>
#include <vector>

namespace formats::csv {

// What some editors put before a text file's first line (UTF-8's byte-order
// mark); readers skip it.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// s without the spaces and tabs at both ends and a CR at its end (a line
// ended by CR LF).
std::string_view trimBlanks(std::string_view s);

// Splits line at the commas into trimmed fields (one, empty, for an empty
// line); reuses the vector's storage. The fields point into line.
void splitFields(std::string_view line, std::vector<std::string_view>& fields);

}  // namespace formats::csv
