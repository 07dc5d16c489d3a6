#!/usr/bin/env python3
"""Turns one catalogue's folder of message files into its C++ classes.

Every *.json file of the folder is read in file-name order. A file is one JSON object that maps message ids
to messages; a message maps each language to its text (a count message: to its plural forms) and may
declare arguments ("args") and the argument that chooses the plural form ("count"). The output is the
abstract catalogue class with one method per message, one class per language, and the lookup from a
locale to a language class. Anything wrong in the data stops the build with the file, the message and the
rule it breaks.

    generate_messages.py --catalogue app|peer --messages DIR --output DIR
"""

import argparse
import json
import os
import re
import sys

REQUIRED_LANGUAGES = ["de", "en", "fr", "ja", "ko", "th", "vi", "zh"]
LANGUAGES = REQUIRED_LANGUAGES + ["zh_Hant"]
CLASS_SUFFIX = {"de": "De", "en": "En", "fr": "Fr", "ja": "Ja", "ko": "Ko", "th": "Th", "vi": "Vi", "zh": "Zh",
                "zh_Hant": "ZhHant"}
PLURAL_FORMS = ["zero", "one", "two", "other"]
ARGUMENT_TYPES = {"String": "const QString&", "int": "int"}
CATALOGUES = {
    "app": {"class": "AppLocalizations", "file": "app_localizations", "french_space": "\u202f"},
    "peer": {"class": "PeerLocalizations", "file": "peer_localizations", "french_space": " "},
}
IDENTIFIER = re.compile(r"[a-z][A-Za-z0-9]*\Z")
PLACEHOLDER = re.compile(r"\{([A-Za-z0-9_]*)\}")
CPP_KEYWORDS = {
    "alignas", "alignof", "and", "asm", "auto", "bitand", "bitor", "bool", "break", "case", "catch", "char",
    "class", "compl", "concept", "const", "consteval", "constexpr", "constinit", "continue", "co_await",
    "co_return", "co_yield", "decltype", "default", "delete", "do", "double", "else", "enum", "explicit",
    "export", "extern", "false", "float", "for", "friend", "goto", "if", "inline", "int", "long", "mutable",
    "namespace", "new", "noexcept", "not", "nullptr", "operator", "or", "private", "protected", "public",
    "register", "requires", "return", "short", "signed", "sizeof", "static", "struct", "switch", "template",
    "this", "throw", "true", "try", "typedef", "typeid", "typename", "union", "unsigned", "using", "virtual",
    "void", "volatile", "while", "xor", "signals", "slots", "emit", "foreach",
}
# Names the generated classes use themselves.
RESERVED_IDS = {"localeName"}

PRODUCT_LATIN = "Brindel Glimmerhold"
PRODUCT_ZH = "溪岚影匣珍藏"
PRODUCT_ZH_HANT = "溪嵐影匣珍藏"
# Any spelling of the Latin product name: its words in any case, joined by anything or nothing.
PRODUCT_LATIN_SPELLINGS = re.compile(r"brindel[\s\-\u2010\u2011_.]*glimmerhold|brindel|glimmerhold", re.IGNORECASE)
WIFI_SPELLINGS = re.compile(r"wi[\s\-\u2010-\u2014_]?fi", re.IGNORECASE)
WIFI = "Wi\u2011Fi"
CJK = r"\u3040-\u30ff\u3400-\u4dbf\u4e00-\u9fff"
# Places where ":" "?" "!" ";" stand without a space before them in French too: a URL's scheme, a time of
# day, a drive letter.
FRENCH_PUNCTUATION_EXCEPTIONS = re.compile(r"(?<=[A-Za-z]):(?=//)|(?<=\d):(?=\d)|(?<![^\s\u202f\u00a0(«])[A-Z]:")


class DataError(Exception):
    pass


class Message:
    def __init__(self, identifier, source, args, count, texts):
        self.id = identifier
        self.source = source
        self.args = args  # [(name, type)]
        self.count = count  # name of the int argument that chooses the form, or None
        self.texts = texts  # language -> {form: template}; a plain text is {"other": text}


def fail(where, problem):
    raise DataError(f"{where}: {problem}")


def reject_duplicate_keys(where):
    def hook(pairs):
        seen = set()
        for key, _ in pairs:
            if key in seen:
                fail(where, f'"{key}" appears twice in one object')
            seen.add(key)
        return dict(pairs)

    return hook


def placeholders(template, where):
    names = set(PLACEHOLDER.findall(template))
    if "{" in PLACEHOLDER.sub("", template) or "}" in PLACEHOLDER.sub("", template):
        fail(where, "a brace that is not part of a placeholder {name}")
    return names


def read_message(identifier, value, where):
    if not IDENTIFIER.match(identifier) or identifier in CPP_KEYWORDS or identifier in RESERVED_IDS:
        fail(where, "the id must be lowerCamelCase and free for a C++ method name")
    if not isinstance(value, dict):
        fail(where, "a message is an object of languages")
    for key in value:
        if key not in LANGUAGES and key not in ("args", "count"):
            fail(where, f'unknown key "{key}"')
    for language in REQUIRED_LANGUAGES:
        if language not in value:
            fail(where, f'missing language "{language}"')

    args = []
    raw_args = value.get("args", [])
    if not isinstance(raw_args, list):
        fail(where, '"args" is a list')
    for arg in raw_args:
        if not isinstance(arg, dict) or set(arg) != {"name", "type"}:
            fail(where, 'each argument is an object with "name" and "type" only')
        name, kind = arg["name"], arg["type"]
        if not isinstance(name, str) or not IDENTIFIER.match(name) or name in CPP_KEYWORDS:
            fail(where, f'argument name "{name}" must be lowerCamelCase and not a C++ keyword')
        if kind not in ARGUMENT_TYPES:
            fail(where, f'argument "{name}" has type "{kind}"; the types are String and int')
        if name in (n for n, _ in args):
            fail(where, f'argument "{name}" is declared twice')
        args.append((name, kind))
    arg_types = dict(args)

    count = value.get("count")
    if count is not None and arg_types.get(count) != "int":
        fail(where, f'"count" names "{count}", which is not an int argument')

    texts = {}
    for language in LANGUAGES:
        if language not in value:
            continue
        text = value[language]
        at = f"{where} [{language}]"
        if isinstance(text, str):
            texts[language] = {"other": text}
        elif isinstance(text, dict) and count is not None:
            if "other" not in text:
                fail(at, 'a count message needs its "other" form')
            for form, template in text.items():
                if form not in PLURAL_FORMS:
                    fail(at, f'unknown plural form "{form}"; the forms are zero, one, two and other')
                if not isinstance(template, str):
                    fail(at, f'the form "{form}" is not a text')
            texts[language] = {form: text[form] for form in PLURAL_FORMS if form in text}
        elif isinstance(text, dict):
            fail(at, 'plural forms need "count" naming the argument that chooses them')
        else:
            fail(at, "a text is a string")

    if texts.get("zh_Hant") == texts["zh"]:
        fail(f"{where} [zh_Hant]", "the same as zh; leave it out and the Simplified text is inherited")

    used = {}
    for language in ["en"] + [language for language in texts if language != "en"]:
        forms = texts[language]
        used[language] = set()
        for form, template in forms.items():
            at = f"{where} [{language}]" + ("" if len(forms) == 1 else f" {form}")
            names = placeholders(template, at)
            for name in names - set(arg_types):
                fail(at, f"placeholder {{{name}}} is not an argument")
            if form == "one" and count in names and language in ("de", "en", "fr"):
                fail(at, f"the one form spells the digit 1 instead of inserting {{{count}}}")
            used[language] |= names
        if used[language] != used["en"]:
            fail(f"{where} [{language}]",
                 f"placeholders {sorted(used[language])} differ from English {sorted(used['en'])}")

    return Message(identifier, where, args, count, texts)


def check_typography(message, catalogue):
    french_space = CATALOGUES[catalogue]["french_space"]
    for language, forms in message.texts.items():
        for form, text in forms.items():
            at = f"{message.source} [{language}]" + ("" if len(forms) == 1 else f" {form}")
            if "..." in text:
                fail(at, 'three full stops; write the ellipsis "…" (U+2026)')
            if language == "de":
                if re.search(r"[^\s]\u2026", text):
                    fail(at, 'German puts a blank before "…"')
                if WIFI_SPELLINGS.search(text):
                    fail(at, 'German texts say "WLAN"')
                if '"' in text:
                    fail(at, "German quotes with „…“, not straight double quotes")
            elif re.search(r"[ \u00a0\u202f]\u2026", text):
                fail(at, '"…" follows the word directly')
            for match in WIFI_SPELLINGS.finditer(text):
                if match.group(0) != WIFI:
                    fail(at, f'"{match.group(0)}": write "Wi‑Fi" with the non-breaking hyphen U+2011')
            if re.search(r"(?<! )\u00b7|\u00b7(?! )", text):
                fail(at, 'parts are joined by " · " (blank, middle dot, blank)')
            check_product_name(text, language, at)
            if language == "fr":
                check_french(text, at, french_space, catalogue)
            if language in ("ja", "zh", "zh_Hant") and re.search(f"[{CJK}][:?!,;]", text):
                fail(at, "full-width punctuation after Chinese or Japanese text")


def check_product_name(text, language, at):
    chinese = language in ("zh", "zh_Hant")
    for match in PRODUCT_LATIN_SPELLINGS.finditer(text):
        if chinese:
            fail(at, f'Chinese texts name the product "{PRODUCT_ZH_HANT if language == "zh_Hant" else PRODUCT_ZH}"')
        if match.group(0) not in (PRODUCT_LATIN, "Brindel"):
            fail(at, f'"{match.group(0)}": the product name is written "{PRODUCT_LATIN}"')
    wrong = {"zh": [PRODUCT_ZH_HANT], "zh_Hant": [PRODUCT_ZH]}.get(language, [PRODUCT_ZH, PRODUCT_ZH_HANT])
    for name in wrong:
        if name in text:
            fail(at, f'"{name}" is not how this language writes the product name')


def check_french(text, at, space, catalogue):
    if "'" in text:
        fail(at, "French apostrophes are ’ (U+2019)")
    if catalogue == "peer" and "\u202f" in text:
        fail(at, "the nearby catalogue uses an ordinary blank where the main one has U+202F")
    stripped = FRENCH_PUNCTUATION_EXCEPTIONS.sub("", text)
    name = "U+202F" if space == "\u202f" else "an ordinary blank"
    for match in re.finditer(r"[:;?!]", stripped):
        if match.start() == 0 or stripped[match.start() - 1] != space:
            fail(at, f'"{match.group(0)}" needs {name} before it')
    for match in re.finditer("«(.)|(.)»", text):
        if (match.group(1) or match.group(2)) != space:
            fail(at, f"« » need {name} inside them")


def read_catalogue(folder, catalogue):
    files = sorted(name for name in os.listdir(folder) if name.endswith(".json"))
    if not files:
        raise DataError(f"{folder}: no message files")
    messages = {}
    for name in files:
        path = os.path.join(folder, name)
        try:
            with open(path, "rb") as file:
                raw = file.read()
            if raw.startswith(b"\xef\xbb\xbf"):
                fail(path, "starts with a byte-order mark")
            data = json.loads(raw.decode("utf-8"), object_pairs_hook=reject_duplicate_keys(path))
        except UnicodeDecodeError as error:
            raise DataError(f"{path}: not UTF-8 ({error})")
        except json.JSONDecodeError as error:
            raise DataError(f"{path}: bad JSON at line {error.lineno} column {error.colno}: {error.msg}")
        if not isinstance(data, dict):
            fail(path, "a message file is one JSON object of messages")
        for identifier, value in data.items():
            where = f"{path}: {identifier}"
            if identifier in messages:
                fail(where, f"the id is already used in {messages[identifier].source}")
            messages[identifier] = read_message(identifier, value, where)
            check_typography(messages[identifier], catalogue)
    return list(messages.values())


def cpp_literal(text):
    out = []
    for char in text:
        if char in '\\"':
            out.append("\\" + char)
        elif char == "\n":
            out.append("\\n")
        elif ord(char) < 0x20 or ord(char) == 0x7f:
            out.append(f"\\x{ord(char):02x}\"u\"")
        else:
            out.append(char)
    return 'u"' + "".join(out) + '"_s'


def expression(template, arg_types):
    """The C++ expression that builds a template's text from the method's arguments."""
    pieces = []
    position = 0
    for match in PLACEHOLDER.finditer(template):
        if match.start() > position:
            pieces.append(cpp_literal(template[position:match.start()]))
        name = match.group(1)
        pieces.append(f"QString::number({name})" if arg_types[name] == "int" else name)
        position = match.end()
    if position < len(template):
        pieces.append(cpp_literal(template[position:]))
    if not pieces:
        return "QString()"
    if len(pieces) == 1 and pieces[0] in arg_types and arg_types[pieces[0]] == "String":
        return pieces[0]
    return " + ".join(pieces)


def parameters(message, used=None):
    out = []
    for name, kind in message.args:
        shown = name if used is None or name in used else f"/*{name}*/"
        out.append(f"{ARGUMENT_TYPES[kind]} {shown}")
    return ", ".join(out)


def english_comment(message):
    forms = message.texts["en"]
    return " / ".join(json.dumps(forms[form], ensure_ascii=False) for form in PLURAL_FORMS if form in forms)


def method_body(message, forms):
    arg_types = dict(message.args)
    if len(forms) == 1:
        return [f"    return {expression(forms['other'], arg_types)};"]
    flags = ", ".join(f".{form} = true" for form in ("zero", "one", "two") if form in forms)
    lines = [f"    switch (selectPluralForm(localeName(), {message.count}, {{{flags}}})) {{"]
    for form in ("zero", "one", "two"):
        if form in forms:
            lines.append(f"    case PluralForm::{form.capitalize()}:")
            lines.append(f"        return {expression(forms[form], arg_types)};")
    lines.append("    default:")
    lines.append(f"        return {expression(forms['other'], arg_types)};")
    lines.append("    }")
    return lines


def used_arguments(message, forms):
    used = set()
    for template in forms.values():
        used |= set(PLACEHOLDER.findall(template))
    if len(forms) > 1:
        used.add(message.count)
    return used


def generate(messages, catalogue):
    base = CATALOGUES[catalogue]["class"]
    file_name = CATALOGUES[catalogue]["file"]
    banner = f"// Generated from the message files of messages/{catalogue}/ by generate_messages.py. Do not edit.\n"

    header = [banner, "#pragma once", "", '#include "app/l10n/locale.h"', "", "#include <QString>", "",
              "#include <memory>", "#include <utility>", "", "namespace tl {", "",
              f"// The {'main' if catalogue == 'app' else 'nearby'} message catalogue: every text of its screens,"
              " one method per message.",
              "// Immutable; each call computes its text from constant templates and the call's arguments.",
              f"class {base} {{", "public:", f"    virtual ~{base}() = default;",
              f"    {base}(const {base}&) = delete;", f"    {base}& operator=(const {base}&) = delete;", "",
              '    // The canonical name of the catalogue\'s language: "de", "en", ... "zh" or "zh_Hant".',
              "    const QString& localeName() const { return m_localeName; }", ""]
    for message in messages:
        header.append(f"    // {english_comment(message)}")
        header.append(f"    virtual QString {message.id}({parameters(message)}) const = 0;")
    header += ["", "protected:", f"    explicit {base}(QString localeName) : m_localeName(std::move(localeName)) {{}}",
               "", "private:", "    QString m_localeName;", "};", ""]

    cpp = [banner, f'#include "app/l10n/{file_name}.h"', "", '#include "app/l10n/plural_rules.h"', "",
           "namespace tl {", "", "using namespace Qt::StringLiterals;", ""]

    for language in LANGUAGES:
        name = base + CLASS_SUFFIX[language]
        parent = base + "Zh" if language == "zh_Hant" else base
        own = [m for m in messages if language in m.texts]
        header += [f"class {name} : public {parent} {{", "public:", f"    {name}();"]
        header += [f"    QString {m.id}({parameters(m)}) const override;" for m in own]
        if language == "zh":
            header += ["", "protected:", f"    explicit {name}(QString localeName);"]
        header += ["};", ""]

        if language == "zh":
            cpp.append(f'{name}::{name}() : {name}(u"zh"_s) {{}}')
            cpp.append(f"{name}::{name}(QString localeName) : {parent}(std::move(localeName)) {{}}")
        else:
            cpp.append(f'{name}::{name}() : {parent}(u"{language}"_s) {{}}')
        cpp.append("")
        for message in own:
            forms = message.texts[language]
            cpp.append(f"QString {name}::{message.id}({parameters(message, used_arguments(message, forms))}) const {{")
            cpp += method_body(message, forms)
            cpp += ["}", ""]

    lookup = f"lookup{base}"
    header += [f"// A new catalogue of the locale's language. Throws UnsupportedLocaleError for a language without one.",
               f"std::unique_ptr<{base}> {lookup}(const Locale& locale);", "", "}  // namespace tl", ""]
    cpp += [f"std::unique_ptr<{base}> {lookup}(const Locale& locale) {{",
            f'    const QString language = catalogueLocaleName(locale, u"{base}"_s);']
    for language in LANGUAGES[:-1]:
        cpp.append(f'    if (language == u"{language}"_s) return std::make_unique<{base}{CLASS_SUFFIX[language]}>();')
    cpp += [f"    return std::make_unique<{base}ZhHant>();", "}", "", "}  // namespace tl", ""]
    return {f"{file_name}.h": "\n".join(header), f"{file_name}.cpp": "\n".join(cpp)}


def write(path, text):
    with open(path + ".tmp", "w", encoding="utf-8") as file:
        file.write(text)
    os.replace(path + ".tmp", path)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--catalogue", choices=sorted(CATALOGUES), required=True)
    parser.add_argument("--messages", required=True, help="the catalogue's folder of message files")
    parser.add_argument("--output", required=True, help="folder for the generated header and source")
    options = parser.parse_args()
    try:
        messages = read_catalogue(options.messages, options.catalogue)
    except DataError as error:
        print(f"error: message catalogue: {error}", file=sys.stderr)
        return 1
    os.makedirs(options.output, exist_ok=True)
    for name, text in generate(messages, options.catalogue).items():
        write(os.path.join(options.output, name), text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
