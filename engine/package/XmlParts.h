#pragma once

#include <pugixml.hpp>

#include <QString>

// An element or attribute name without its namespace prefix.
const char* local_name(const char* qualified_name);

// The error for a package part pugixml could not parse, in our own words
// (pugixml's descriptions are English and may change).
[[noreturn]] void raise_invalid_xml(const QString& part_name, const pugi::xml_parse_result& result);
