// The help every karvel command prints: CLI11's own layout, kept within 80 columns (descriptions
// and footers wrapped at word breaks), a usage line that names the values a parent command takes
// before its subcommand ("karvel accounts key NAME add"), and positional values in capitals.
#pragma once

#include <CLI/CLI.hpp>
#include <cstddef>
#include <string>
#include <string_view>

namespace karvel::app {

inline constexpr std::size_t helpWidth = 80;

// `text` with each line longer than `width` broken at its last blank that fits; a word longer
// than the width stays whole on a line of its own. CLI11 indents every line of an option's
// description to its column, so there `width` is what is left after the column.
std::string wrapText(std::string_view text, std::size_t width);

class HelpFormatter : public CLI::Formatter {
  public:
    std::string make_usage(const CLI::App* app, std::string name) const override;
    std::string make_option_desc(const CLI::Option* option) const override;
    std::string make_subcommand(const CLI::App* sub) const override;
    std::string make_footer(const CLI::App* app) const override;
    std::string make_description(const CLI::App* app) const override;
    // A positional value's name in capitals (NAME, DROPFILE), as the README writes it.
    std::string make_option_name(const CLI::Option* option, bool positional) const override;
};

}  // namespace karvel::app
