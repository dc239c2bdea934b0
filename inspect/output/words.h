// Small text helpers of the command line: the closest of a list of words
// ("did you mean"), and text wrapped to a terminal's width.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace inspect {

// ASCII lower case.
std::string Lower(std::string text);

// The candidate closest to `word` by edit distance, case ignored; with
// `onlyIfClose`, only one close enough to be what was meant (at most a third
// of the word's letters off, and at least one), else empty.
std::string Closest(const std::string& word, const std::vector<std::string>& candidates, bool onlyIfClose = true);

// `text` broken at spaces into lines of at most `width` columns (a longer
// word stands alone); every line after the first starts with `indent`
// spaces. Line breaks in `text` are kept, and the lines after them indented.
std::string Wrapped(const std::string& text, std::size_t width, std::size_t indent = 0);

}  // namespace inspect
