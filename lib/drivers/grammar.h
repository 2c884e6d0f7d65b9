#pragma once
// The grammar of the dysarthric speech model: a transducer that accepts one
// whole command phrase of the current mode, or a lone silence, and nothing
// else. Rebuilt from the mode's speech commands each time they load.

#include <filesystem>
#include <string>
#include <vector>

namespace corvane {

// The language setting ("speech/language") that selects the model.
inline constexpr const char* DYSARTHRIC_LANGUAGE = "dysarthric-english";

// The model folder under the data folder: <data_dir>/ml_models/speech/dysarthric-english.
std::filesystem::path dysarthric_model_dir(const std::filesystem::path& data_dir);

// Reads "graph/words.txt" and "relabel" of `model_dir` and replaces
// "graph/Gr.fst" with the grammar of `phrases` (words separated by single
// blanks). A phrase with a word the model lacks is skipped with a console
// line. The new file is written beside the old one and renamed over it, so a
// failure (unreadable inputs, a bad relabel line, a failed write) leaves the
// old grammar in place; the error goes to the caller.
void update_dysarthric_model_grammar(const std::vector<std::string>& phrases, const std::filesystem::path& model_dir);

}  // namespace corvane
