// How quorvel-info shows a FileSurvey: a block of lines for people, or one
// JSON object per file for programs (its fields: the README's quorvel-info
// section).
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "info/file_survey.h"

namespace quorvel::tools {

nlohmann::json surveyJson(const FileSurvey& survey);
std::string surveyText(const FileSurvey& survey);

// The name of a note's kind in the JSON ("damagedData", ...).
const char* noteKindName(FileReadNote::Kind kind);

}  // namespace quorvel::tools
