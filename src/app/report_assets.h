// The HTML report's page template and the chart library it inlines, built into the binary so that
// `karvel report --html` needs neither the network nor files beside the binary.
#pragma once

#include <string_view>

namespace karvel::app {

std::string_view reportPageTemplate();
std::string_view chartLibrary();

}  // namespace karvel::app
