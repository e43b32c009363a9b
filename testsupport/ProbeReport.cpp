/*
 * Splits a report line into fields and turns fractions into numbers.
 */
#include "testsupport/ProbeReport.h"

#include <cstdlib>
#include <sstream>

namespace torvel::testsupport {

std::map<std::string, std::string> ProbeFields(const std::string& line)
{
    std::map<std::string, std::string> fields;
    std::stringstream in(line);
    std::string item;
    while (std::getline(in, item, '|')) {
        // The first = divides key from value, so a value may contain more of them; an item without
        // one, such as the section name, is skipped.
        const auto eq = item.find('=');
        if (eq != std::string::npos)
            fields[item.substr(0, eq)] = item.substr(eq + 1);
    }
    return fields;
}

double ProbeRational(const std::string& text)
{
    const auto slash = text.find('/');
    if (slash == std::string::npos)
        return std::strtod(text.c_str(), nullptr);
    const double den = std::strtod(text.c_str() + slash + 1, nullptr);
    return den ? std::strtod(text.substr(0, slash).c_str(), nullptr) / den : 0;
}

} // namespace torvel::testsupport
