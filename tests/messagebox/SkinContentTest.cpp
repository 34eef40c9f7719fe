// The skin folder as shipped: every window skin parses, every text id it names is translated in every
// language, every picture it names exists and holds the frames it cuts out, and the language files agree.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <pugixml.hpp>

namespace {

namespace fs = std::filesystem;

// The folder comes from the build as VESK_SKIN_FOLDER; skins, language files and pictures are all
// found relative to it.
const fs::path kSkinFolder = VESK_SKIN_FOLDER;
// Each code names one file Language/lan_<code>.xml, and LoadLanguages reads exactly these, so a
// language file not listed here is never checked.
const std::vector<std::string> kLanguages = {"en", "fr", "de", "pt", "cn", "tc", "es"};

// Texts that are rightly the same as the English one in that language.
const std::set<std::pair<std::string, std::string>> kSameAsEnglish = {
    {"fr", "id_ok_upper"},
    {"de", "id_ok_upper"},
    {"pt", "id_ok_upper"},
    {"fr", "id_action"},   // the same word in French
    {"es", "id_general"},  // the same word in Spanish
    {"es", "id_error"},    // the same word in Spanish
    {"fr", "id_message"},  // the same word in French
};

// The parse result is kept beside the document, so a file that fails to parse still appears in the
// list and the window test can report it instead of skipping it silently.
struct Skin {
    std::string name;  // relative to the skin folder, for messages
    pugi::xml_document document;
    pugi::xml_parse_result parsed;
};

// Collects every .xml below SkinXml at any depth and sorts the paths, so failures come out in the
// same order on every run whatever order the directory walk yields. The vector is sized first and
// each Skin is filled in place, because a pugi::xml_document cannot be copied.
std::vector<Skin> LoadSkins() {
    std::vector<fs::path> paths;
    for (const auto& entry : fs::recursive_directory_iterator(kSkinFolder / "SkinXml")) {
        if (entry.is_regular_file() && entry.path().extension() == ".xml") {
            paths.push_back(entry.path());
        }
    }
    std::sort(paths.begin(), paths.end());
    std::vector<Skin> skins(paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
        skins[i].name = fs::relative(paths[i], kSkinFolder).string();
        // A failed load leaves an empty document and records the failure in parsed; nothing throws
        // here.
        skins[i].parsed = skins[i].document.load_file(paths[i].c_str());
    }
    return skins;
}

using Texts = std::map<std::string, std::string>;  // id -> text

// Problems are gathered instead of failing at once, so LanguageFilesHoldTheSameIds can report
// every fault of a file in one run.
struct LanguageFile {
    std::string code;
    Texts texts;
    std::vector<std::string> problems;
};

// A file that does not parse comes back with no texts and a single problem.
LanguageFile LoadLanguage(const std::string& code) {
    LanguageFile file{code, {}, {}};
    pugi::xml_document document;
    const fs::path path = kSkinFolder / "Language" / ("lan_" + code + ".xml");
    if (!document.load_file(path.c_str())) {
        file.problems.push_back("does not parse");
        return file;
    }
    const pugi::xml_node root = document.child("Language");
    // A root with another name or another code is reported but still read; when the root is absent
    // it is a null node and the loop below finds no Text children.
    if (!root || std::string(root.attribute("code").value()) != code) {
        file.problems.push_back("root is not <Language code=\"" + code + "\">");
    }
    for (const pugi::xml_node text : root.children("Text")) {
        const std::string id = text.attribute("id").value();
        const std::string value = text.child_value();
        // An id with an empty text, or a Text without an id, counts as a problem and is not kept.
        if (id.empty() || value.empty()) {
            file.problems.push_back("a Text without id or text (id \"" + id + "\")");
        } else if (!file.texts.emplace(id, value).second) {
            file.problems.push_back("id " + id + " twice");
        }
    }
    return file;
}

// Keyed by code, so the tests visit languages in alphabetical order: cn, de, en, es, fr, pt, tc.
std::map<std::string, LanguageFile> LoadLanguages() {
    std::map<std::string, LanguageFile> files;
    for (const auto& code : kLanguages) {
        files.emplace(code, LoadLanguage(code));
    }
    return files;
}

// Calls visit(element, attribute) for every attribute of every element below the skin's root.
template <typename Visit>
void ForEachAttribute(const pugi::xml_node& node, Visit&& visit) {
    // Depth first, with an element's own attributes visited before those of its children; text and
    // comment nodes are skipped. The node passed in is not itself visited, so a call with the
    // document includes the root element's attributes, while a call with the root element leaves
    // them out.
    for (const pugi::xml_node child : node.children()) {
        if (child.type() != pugi::node_element) {
            continue;
        }
        for (const pugi::xml_attribute attribute : child.attributes()) {
            visit(child, attribute);
        }
        ForEachAttribute(child, visit);
    }
}

std::set<std::string> TextIdsOf(const Skin& skin) {
    // Only a whole value of the form %[id] counts, e.g. "%[id_ok_upper]" gives id_ok_upper; a
    // value that merely contains %[...] among other text is not taken.
    static const std::regex kTextId(R"(^%\[(.+)\]$)");
    std::set<std::string> ids;
    ForEachAttribute(skin.document, [&](const pugi::xml_node&, const pugi::xml_attribute& attribute) {
        std::smatch match;
        const std::string value = attribute.value();
        if (std::regex_match(value, match, kTextId)) {
            ids.insert(match[1]);
        }
    });
    return ids;
}

// element holds the element's kind and name for messages; source holds left, top, right and
// bottom, and is meaningful only when hasSource is set.
struct PictureUse {
    std::string element;
    std::string attribute;
    std::string file;
    bool hasSource = false;
    int source[4] = {0, 0, 0, 0};
};

// An image attribute is either a bare path or "file='path' dest='...' source='l,t,r,b' ...".
PictureUse ParsePictureUse(const pugi::xml_node& element, const pugi::xml_attribute& attribute) {
    static const std::regex kFile(R"(file='([^']*)')");
    static const std::regex kSource(R"(source='\s*(-?\d+)\s*,\s*(-?\d+)\s*,\s*(-?\d+)\s*,\s*(-?\d+)\s*')");
    PictureUse use;
    use.element = std::string(element.name()) + " \"" + element.attribute("name").value() + "\"";
    use.attribute = attribute.name();
    const std::string value = attribute.value();
    std::smatch match;
    // Without file='...' the whole value is the path. For example, "a/b.png" gives a/b.png, while
    // "file='a\b.png' source='0,0,10,20'" gives a/b.png after the slash swap below, with source
    // 0,0,10,20.
    use.file = std::regex_search(value, match, kFile) ? match[1].str() : value;
    // Backslashes become slashes so the path can be joined to the skin folder on a system that
    // separates with /.
    std::replace(use.file.begin(), use.file.end(), '\\', '/');
    if (std::regex_search(value, match, kSource)) {
        use.hasSource = true;
        for (int i = 0; i < 4; ++i) {
            // Each group matched an optional minus followed by digits, so stoi reads the whole
            // group.
            use.source[i] = std::stoi(match[i + 1]);
        }
    }
    return use;
}

std::vector<PictureUse> PicturesOf(const Skin& skin) {
    std::vector<PictureUse> uses;
    ForEachAttribute(skin.document, [&](const pugi::xml_node& element, const pugi::xml_attribute& attribute) {
        const std::string name = attribute.name();
        // Any attribute whose name ends in image counts, for example a name such as bkimage. An
        // empty value is skipped because it names no picture.
        const bool isImage = name.size() >= 5 && name.compare(name.size() - 5, 5, "image") == 0;
        if (isImage && *attribute.value() != '\0') {
            uses.push_back(ParsePictureUse(element, attribute));
        }
    });
    return uses;
}

// Width and height from a PNG file's header; false when the file is no PNG.
bool ReadPngSize(const fs::path& path, uint32_t* width, uint32_t* height) {
    // The eight bytes every PNG begins with. Bytes 12 to 15 must spell IHDR, the first chunk's
    // type, and its width and height follow as big-endian 32-bit numbers at offsets 16 and 20,
    // which is why 24 bytes are read.
    static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::ifstream in(path, std::ios::binary);
    unsigned char header[24] = {};
    // A missing file, or one shorter than 24 bytes, fails the read and counts as no PNG.
    if (!in.read(reinterpret_cast<char*>(header), sizeof(header))) {
        return false;
    }
    if (!std::equal(std::begin(kSignature), std::end(kSignature), header) ||
        std::string(reinterpret_cast<char*>(header + 12), 4) != "IHDR") {
        return false;
    }
    // Assembles four bytes with the most significant first, e.g. 00 00 01 2C gives 300.
    auto big = [&](int at) {
        return (uint32_t(header[at]) << 24) | (uint32_t(header[at + 1]) << 16) |
               (uint32_t(header[at + 2]) << 8) | uint32_t(header[at + 3]);
    };
    *width = big(16);
    *height = big(20);
    return true;
}

// The lead byte alone sets the length: below 0x80 one byte, below 0xE0 two, below 0xF0 three,
// otherwise four. Each following byte adds its low six bits. For example, é as C3 A9 gives 2
// bytes, C3 & 0x1F = 3, and (3 << 6) | 0x29 = 0xE9. A sequence cut off at the end keeps only the
// bytes present.
std::u32string DecodeUtf8(const std::string& text) {
    std::u32string out;
    for (size_t i = 0; i < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        const int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t code = length == 1 ? lead : lead & (0xFF >> (length + 1));
        for (int k = 1; k < length && i + k < text.size(); ++k) {
            code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        out.push_back(code);
        i += length;
    }
    return out;
}

// Lower-case letters of the Latin scripts the language files use.
bool HasLowerCase(const std::string& text) {
    for (const char32_t c : DecodeUtf8(text)) {
        // Only a to z and code points 0xDF to 0xFF count, leaving out 0xF7 (the division sign).
        // Letters of other scripts, such as Chinese, count as neither case, so a cn text never has
        // lower case.
        if ((c >= U'a' && c <= U'z') || (c >= 0xDF && c <= 0xFF && c != 0xF7)) {
            return true;
        }
    }
    return false;
}

// Upper case means no lower-case letter and at least one A to Z, so a text of only digits and
// signs, e.g. "100%", is not upper case and puts no case rule on its translations.
bool IsUpperCaseText(const std::string& text) {
    return !HasLowerCase(text) &&
           std::any_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

std::multiset<std::string> FormatPlaceholders(const std::string& text) {
    // Matches printf-style conversions with optional flags, width, precision and length, plus the
    // %% escape; e.g. "%d of %s" yields {%d, %s}. A multiset keeps counts but not order, so a
    // translation may reorder placeholders but not drop or double one.
    static const std::regex kPlaceholder(R"(%(%|[-+ #0]*\d*(\.\d+)?(hh|h|ll|l)?[sdiuxXfgceEc]))");
    std::multiset<std::string> found;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), kPlaceholder); it != std::sregex_iterator();
         ++it) {
        found.insert(it->str());
    }
    return found;
}

// A skin that fails to parse or lacks a Window root adds a failure and the loop moves on, so one
// bad file does not hide the others.
TEST(SkinContentTest, EverySkinIsAWindowWithDeclaredFontsAndOneRootControl) {
    const std::vector<Skin> skins = LoadSkins();
    ASSERT_FALSE(skins.empty()) << "no skin under " << kSkinFolder;
    for (const Skin& skin : skins) {
        SCOPED_TRACE(skin.name);
        if (!skin.parsed) {
            ADD_FAILURE() << skin.parsed.description() << " at offset " << skin.parsed.offset;
            continue;
        }
        const pugi::xml_node window = skin.document.document_element();
        if (std::string(window.name()) != "Window") {
            ADD_FAILURE() << "root element <" << window.name() << ">, not <Window>";
            continue;
        }
        // size must be two unsigned integers joined by a comma with no spaces, e.g. 400,300.
        EXPECT_TRUE(std::regex_match(window.attribute("size").value(), std::regex(R"(\d+,\d+)")))
            << "size \"" << window.attribute("size").value() << "\"";

        // Only direct children of Window count here: Font elements declare ids, Default elements
        // are ignored, and every other element is a root control.
        std::set<std::string> fonts;
        int controls = 0;
        for (const pugi::xml_node child : window.children()) {
            if (child.type() != pugi::node_element) {
                continue;
            }
            const std::string kind = child.name();
            if (kind == "Font") {
                EXPECT_TRUE(fonts.insert(child.attribute("id").value()).second)
                    << "font id " << child.attribute("id").value() << " twice";
            } else if (kind != "Default") {
                ++controls;
            }
        }
        EXPECT_EQ(controls, 1) << "a window holds one root control";
        // Window's own attributes are not visited. Every font attribute below it must name a
        // declared Font id, while attributes on the Font declarations themselves are left out.
        ForEachAttribute(window, [&](const pugi::xml_node& element, const pugi::xml_attribute& attribute) {
            if (std::string(attribute.name()) == "font" && std::string(element.name()) != "Font") {
                EXPECT_TRUE(fonts.count(attribute.value()))
                    << element.name() << " \"" << element.attribute("name").value() << "\" uses font "
                    << attribute.value() << ", which the window does not declare";
            }
        });
    }
}

TEST(SkinContentTest, LanguageFilesHoldTheSameIds) {
    const auto files = LoadLanguages();
    // at cannot throw because en is always loaded. If its file fails to parse, english is empty
    // and the assertion stops the test.
    const Texts& english = files.at("en").texts;
    ASSERT_FALSE(english.empty());
    // English itself is included; comparing it with itself adds nothing, so only its own problems
    // are reported for it.
    for (const auto& [code, file] : files) {
        SCOPED_TRACE("lan_" + code + ".xml");
        for (const auto& problem : file.problems) {
            ADD_FAILURE() << problem;
        }
        for (const auto& [id, text] : english) {
            EXPECT_TRUE(file.texts.count(id)) << "lacks " << id;
        }
        for (const auto& [id, text] : file.texts) {
            EXPECT_TRUE(english.count(id)) << id << " is not in the English file";
        }
    }
}

// Every id that any skin uses must appear in all seven files; ids no skin uses are not checked
// here.
TEST(SkinContentTest, EveryTextIdASkinUsesIsInEveryLanguage) {
    const auto files = LoadLanguages();
    const std::vector<Skin> skins = LoadSkins();
    ASSERT_FALSE(skins.empty());
    for (const Skin& skin : skins) {
        for (const std::string& id : TextIdsOf(skin)) {
            for (const auto& [code, file] : files) {
                EXPECT_TRUE(file.texts.count(id))
                    << skin.name << " uses " << id << ", missing in lan_" << code;
            }
        }
    }
}

TEST(SkinContentTest, TranslationsAreTranslatedAndKeepCaseNameAndPlaceholders) {
    const auto files = LoadLanguages();
    const Texts& english = files.at("en").texts;
    for (const auto& [code, file] : files) {
        if (code == "en") {
            continue;
        }
        for (const auto& [id, text] : file.texts) {
            const auto source = english.find(id);
            if (source == english.end()) {
                continue;  // reported by LanguageFilesHoldTheSameIds
            }
            SCOPED_TRACE("lan_" + code + ".xml " + id);
            // A pair in kSameAsEnglish skips only the not-a-copy check; the case, name and
            // placeholder checks still run for it.
            if (!kSameAsEnglish.count({code, id})) {
                EXPECT_NE(text, source->second) << "a copy of the English text";
            }
            // For example, an English "OK" with a French "ok" fails, while a cn text passes
            // because its script has no case.
            if (IsUpperCaseText(source->second)) {
                EXPECT_FALSE(HasLowerCase(text)) << "\"" << text << "\" should be upper case as in English";
            }
            // A text whose English form names the product must keep that name, spelled the same,
            // in every translation.
            if (source->second.find("Tolvane") != std::string::npos) {
                EXPECT_NE(text.find("Tolvane"), std::string::npos)
                    << "\"" << text << "\" drops the product name";
            }
            EXPECT_EQ(FormatPlaceholders(text), FormatPlaceholders(source->second)) << "\"" << text << "\"";
        }
    }
}

// Options of one group exclude each other: a person must see round marks (one of several), not the check
// boxes of choices that stand alone.
TEST(SkinContentTest, OptionsOfAGroupAreNotDrawnAsCheckBoxes) {
    const std::vector<Skin> skins = LoadSkins();
    ASSERT_FALSE(skins.empty());
    for (const Skin& skin : skins) {
        ForEachAttribute(
            skin.document, [&](const pugi::xml_node& element, const pugi::xml_attribute& attribute) {
                const std::string name = attribute.name();
                // An Option counts as grouped when it carries a group attribute at all. Unlike
                // PicturesOf, an attribute qualifies when image appears anywhere in its name, not
                // only at the end.
                if (std::string(element.name()) != "Option" || element.attribute("group").empty() ||
                    name.find("image") == std::string::npos) {
                    return;
                }
                EXPECT_EQ(std::string(attribute.value()).find("checkbox"), std::string::npos)
                    << skin.name << ": option \"" << element.attribute("name").value() << "\" of group \""
                    << element.attribute("group").value() << "\" is drawn as a check box (" << name << ")";
            });
    }
}

TEST(SkinContentTest, EveryPictureASkinNamesExistsAndHoldsItsFrames) {
    const std::vector<Skin> skins = LoadSkins();
    ASSERT_FALSE(skins.empty());
    for (const Skin& skin : skins) {
        for (const PictureUse& use : PicturesOf(skin)) {
            SCOPED_TRACE(skin.name + ": " + use.element + " " + use.attribute + " " + use.file);
            uint32_t width = 0;
            uint32_t height = 0;
            // The path is taken relative to the skin folder; a missing file and a file that is no
            // PNG fail alike.
            if (!ReadPngSize(kSkinFolder / use.file, &width, &height)) {
                ADD_FAILURE() << "missing or not a PNG";
                continue;
            }
            // A source box must start at or past 0,0, have positive width and height, and end
            // within the picture; right may equal the width, so source='0,0,32,16' fits a 32 x 16
            // picture.
            if (use.hasSource) {
                EXPECT_TRUE(use.source[0] >= 0 && use.source[1] >= 0 && use.source[0] < use.source[2] &&
                            use.source[1] < use.source[3] && uint32_t(use.source[2]) <= width &&
                            uint32_t(use.source[3]) <= height)
                    << "source " << use.source[0] << "," << use.source[1] << "," << use.source[2] << ","
                    << use.source[3] << " outside the " << width << " x " << height << " picture";
            }
        }
    }
}

}  // namespace
