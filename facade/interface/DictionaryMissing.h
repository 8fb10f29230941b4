#pragma once

#include <stdexcept>
#include <string>
#include <utility>

// What building the facade throws in a live client when no English dictionary can be opened.
// what() is "LoadDictionary failed"; Files() names every file that was looked for, so the front
// end can tell its user where the dictionaries belong.
class DictionaryMissing : public std::runtime_error {
public:
    explicit DictionaryMissing(std::string sFiles)
        : std::runtime_error("LoadDictionary failed"), m_sFiles(std::move(sFiles)) {}

    const std::string& Files() const { return m_sFiles; }

private:
    std::string m_sFiles;
};
