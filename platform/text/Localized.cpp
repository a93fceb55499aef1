/*
 * Looks up translated texts and fills in their placeholders. L() gets the language from
 * preferredLanguage(), where a ScopedPreferredLanguage override wins over the locale variables.
 * For any language but English, it reads that language's JSON table on first use and keeps it in a
 * cache keyed by bundle, language and table. substituting() then writes the arguments in order.
 * The override and the cache share one mutex, and changing the override empties the cache.
 */
#include "platform/text/Localized.hpp"

#include <cstdlib>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <vector>

#include "platform/base/Everlasting.hpp"
#include "platform/bundle/Bundle.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/text/DisplayText.hpp"

namespace pelko::text {

namespace {

struct Tables {
    std::mutex mutex;
    std::optional<std::string> languageOverride;
    /// "<bundle path>|<language>|<table>" to the table's texts (empty when there is no table).
    std::map<std::string, std::map<std::string, std::string, std::less<>>, std::less<>> loaded;
};

Tables& tables() {
    static platform::Everlasting<Tables> t;
    return *t;
}

std::string languageOf(std::string_view setting) {
    // The language is the text before the first '_', '.', '@' or ':', so "de_DE.UTF-8" gives "de"
    // and a LANGUAGE list "fr:en" gives "fr".
    const auto end = setting.find_first_of("_.@:");
    std::string language(setting.substr(0, end));
    if (language.empty() || language == "C" || language == "POSIX") return "en";
    return language;
}

// Each missing step gives an empty map: no bundle, no resource, an unreadable file, or text that
// is not a JSON object. L() caches that empty map like a real table, so the file is not looked for
// again.
std::map<std::string, std::string, std::less<>> readTable(const std::string& language, std::string_view table) {
    std::map<std::string, std::string, std::less<>> texts;
    const auto bundle = platform::Bundle::main();
    if (!bundle) return texts;
    const auto url = bundle->urlForResource(table, "json", language + ".lproj");
    if (!url) return texts;
    auto content = fs::readFile(url->path());
    if (!content) return texts;
    // With exceptions turned off, malformed JSON parses to a discarded value, which the object
    // test below turns away.
    const auto json = nlohmann::json::parse(content.value(), nullptr, false);
    if (!json.is_object()) return texts;
    // A translation is outside text: wherever it is written (a screen, standard error, a socket
    // that standard error was made), it passes the display rule, so it never carries controls.
    for (const auto& [key, value] : json.items()) {
        // Values that are not strings are skipped, so L() falls back to the key itself for them.
        if (value.is_string()) texts.emplace(key, displaySafe(value.get<std::string>()));
    }
    return texts;
}

}  // namespace

std::string LocalizedArgument::text() const {
    if (const auto* s = std::get_if<std::string>(&value_)) return *s;
    return std::to_string(std::get<std::int64_t>(value_));
}

std::string preferredLanguage() {
    {
        std::lock_guard lock(tables().mutex);
        if (tables().languageOverride) return *tables().languageOverride;
    }
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (const char* value = std::getenv(name); value && *value) {
            // LANGUAGE lists languages by preference, separated by colons: the first one counts.
            return languageOf(value);
        }
    }
    return "en";
}

std::string L(std::string_view key, std::string_view table) {
    const std::string language = preferredLanguage();
    // The keys are the English texts, so English needs no table at all.
    if (language == "en") return std::string(key);
    const auto bundle = platform::Bundle::main();
    // A bundle at /app with language de and table Localizable gives "/app|de|Localizable"; without
    // a bundle the path part is empty.
    const std::string cacheKey = (bundle ? bundle->bundleURL().path() : "") + "|" + language + "|" + std::string(table);
    auto& t = tables();
    {
        std::lock_guard lock(t.mutex);
        auto it = t.loaded.find(cacheKey);
        // The table is read while the mutex is held, so concurrent first lookups of one table read
        // the file only once.
        if (it == t.loaded.end()) it = t.loaded.emplace(cacheKey, readTable(language, table)).first;
        if (auto text = it->second.find(key); text != it->second.end()) return text->second;
    }
    return std::string(key);
}

std::string substituting(std::string_view source, std::initializer_list<LocalizedArgument> arguments) {
    const std::vector<LocalizedArgument> args(arguments);
    std::size_t next = 0;
    std::string out;
    out.reserve(source.size());
    for (std::size_t i = 0; i < source.size(); ++i) {
        const char c = source[i];
        if (c != '%' || i + 1 >= source.size()) {
            out += c;
            continue;
        }
        const std::string_view rest = source.substr(i + 1);
        if (rest.front() == '%') {
            out += '%';
            i += 1;
        } else if (rest.front() == '@' || rest.substr(0, 2) == "ld") {
            if (next < args.size()) out += args[next].text();
            ++next;
            i += rest.front() == '@' ? 1 : 2;
        } else {
            // Any other '%' is copied, and the character after it is handled on the next pass, so
            // "%d" stays "%d".
            out += c;
        }
    }
    return out;
}

std::string localized(std::string_view source, std::initializer_list<LocalizedArgument> arguments) {
    return substituting(L(source), arguments);
}

ScopedPreferredLanguage::ScopedPreferredLanguage(std::string language) {
    std::lock_guard lock(tables().mutex);
    previous_ = tables().languageOverride;
    tables().languageOverride = std::move(language);
    tables().loaded.clear();
}

ScopedPreferredLanguage::~ScopedPreferredLanguage() {
    std::lock_guard lock(tables().mutex);
    tables().languageOverride = previous_;
    tables().loaded.clear();
}

}  // namespace pelko::text
