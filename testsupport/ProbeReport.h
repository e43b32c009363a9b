#pragma once
// Reading ffprobe's compact output ("section|key=value|key=value").

#include <map>
#include <string>

namespace torvel::testsupport {

// The key=value fields of one line (the section name is dropped).
std::map<std::string, std::string> ProbeFields(const std::string& line);
// "30000/1001" or "0.5" as a number; 0 for a zero denominator.
double ProbeRational(const std::string& text);

} // namespace torvel::testsupport
