#!/usr/bin/env python3
"""Runs the message generator on small catalogue folders: it must turn good data into C++ and refuse bad data
with a message naming the problem, writing nothing."""

import json
import os
import subprocess
import sys
import tempfile
import unittest

GENERATOR = sys.argv.pop(1) if len(sys.argv) > 1 else None
NB = "\u202f"


def good_message():
    return {"en": "Library", "de": "Mediathek", "fr": "Bibliothèque", "ja": "ライブラリ", "ko": "라이브러리",
            "th": "คลัง", "vi": "Thư viện", "zh": "图库", "zh_Hant": "圖庫"}


def count_message():
    return {"args": [{"name": "count", "type": "int"}], "count": "count",
            "en": {"one": "1 item", "other": "{count} items"}, "de": {"one": "1 Objekt", "other": "{count} Objekte"},
            "fr": {"one": "1 élément", "other": "{count} éléments"}, "ja": "{count} 項目", "ko": "{count}개 항목",
            "th": "{count} รายการ", "vi": "{count} mục", "zh": "{count} 项", "zh_Hant": "{count} 項"}


def with_text(language, text, base=None):
    message = dict(base or good_message())
    message[language] = text
    return message


def without(key, base=None):
    message = dict(base or good_message())
    del message[key]
    return message


# name: (catalogue, {file name: file content (text or JSON value)}, part of the expected error)
REFUSALS = {
    "bad JSON": ("app", {"a.json": '{"navLibrary": {"en": "Library",}}'}, "bad JSON"),
    "not an object": ("app", {"a.json": []}, "one JSON object"),
    "missing language": ("app", {"a.json": {"navLibrary": without("th")}}, 'missing language "th"'),
    "unknown key": ("app", {"a.json": {"navLibrary": dict(good_message(), es="Biblioteca")}}, 'unknown key "es"'),
    "unknown argument key": (
        "app", {"a.json": {"m": dict(good_message(), args=[{"name": "x", "type": "String", "kind": "y"}])}},
        '"name" and "type" only'),
    "duplicate id in one file": (
        "app", {"a.json": '{"navLibrary": %s, "navLibrary": %s}' % (json.dumps(good_message()),
                                                                     json.dumps(good_message()))}, "appears twice"),
    "duplicate id across files": (
        "app", {"a.json": {"navLibrary": good_message()}, "b.json": {"navLibrary": good_message()}},
        "already used in"),
    "placeholder differs from English": (
        "app", {"a.json": {"m": with_text("de", "Hallo", dict(good_message(), args=[{"name": "name", "type": "String"}],
                                                              en="Hi {name}"))}}, "differ from English"),
    "undeclared placeholder": ("app", {"a.json": {"m": with_text("en", "Hi {name}")}}, "{name} is not an argument"),
    "literal brace": ("app", {"a.json": {"m": with_text("en", "Hi {")}}, "brace"),
    "count names a text argument": (
        "app", {"a.json": {"m": dict(count_message(), args=[{"name": "count", "type": "String"}])}},
        "not an int argument"),
    "plural form without other": (
        "app", {"a.json": {"m": with_text("en", {"one": "1 item"}, count_message())}}, '"other" form'),
    "one form inserting the count": (
        "app", {"a.json": {"m": with_text("fr", {"one": "{count} élément", "other": "{count} éléments"},
                                          count_message())}}, "spells the digit 1"),
    "same Traditional text as Simplified": (
        "app", {"a.json": {"m": with_text("zh_Hant", "图库")}}, "the same as zh"),
    "three full stops": ("app", {"a.json": {"m": with_text("en", "Sending...")}}, "three full stops"),
    "blank before the ellipsis": ("app", {"a.json": {"m": with_text("en", "Sending …")}}, "follows the word"),
    "German ellipsis without a blank": ("app", {"a.json": {"m": with_text("de", "Senden…")}}, "blank before"),
    "straight apostrophe in French": ("app", {"a.json": {"m": with_text("fr", "l'ordinateur")}}, "apostrophes"),
    "French colon without narrow space": (
        "app", {"a.json": {"m": with_text("fr", "Confidentialité : vos photos")}}, "U+202F before"),
    "French question mark stuck to the word": ("app", {"a.json": {"m": with_text("fr", "Supprimer?")}}, "U+202F"),
    "French guillemets with ordinary blanks": (
        "app", {"a.json": {"m": with_text("fr", "Ouvrez « Sauvegarde »")}}, "« »"),
    "narrow space in the nearby catalogue": (
        "peer", {"a.json": {"m": with_text("fr", f"Vous{NB}: moi")}}, "ordinary blank"),
    "product name misspelled": (
        "app", {"a.json": {"m": with_text("en", "Open Brindel-Glimmerhold")}}, "product name"),
    "product name in the other script": (
        "app", {"a.json": {"m": with_text("zh_Hant", "打开溪岚影匣珍藏")}}, "product name"),
    "Latin product name in Chinese": ("app", {"a.json": {"m": with_text("zh", "打开 Brindel")}}, "Chinese texts"),
    "Wi-Fi with an ASCII hyphen": ("app", {"a.json": {"m": with_text("en", "Join the same Wi-Fi.")}}, "U+2011"),
    "Wi-Fi in German": ("app", {"a.json": {"m": with_text("de", "Im selben Wi\u2011Fi")}}, "WLAN"),
    "joiner without blanks": ("app", {"a.json": {"m": with_text("en", "A·B")}}, "middle dot"),
    "ASCII colon after Chinese": ("app", {"a.json": {"m": with_text("zh", "隐私:照片")}}, "full-width"),
    "bad message id": ("app", {"a.json": {"Nav-library": good_message()}}, "lowerCamelCase"),
    "id that is a C++ keyword": ("app", {"a.json": {"delete": good_message()}}, "lowerCamelCase"),
    "byte-order mark": ("app", {"a.json": "\ufeff{}"}, "byte-order mark"),
    "empty folder": ("app", {}, "no message files"),
}


def write_folder(root, files):
    os.makedirs(root, exist_ok=True)
    for name, content in files.items():
        text = content if isinstance(content, str) else json.dumps(content, ensure_ascii=False, indent=2)
        with open(os.path.join(root, name), "w", encoding="utf-8") as file:
            file.write(text)


def run(catalogue, files):
    work = tempfile.mkdtemp()
    messages = os.path.join(work, "messages")
    output = os.path.join(work, "out")
    write_folder(messages, files)
    result = subprocess.run([sys.executable, GENERATOR, "--catalogue", catalogue, "--messages", messages,
                             "--output", output], capture_output=True, text=True)
    written = os.listdir(output) if os.path.isdir(output) else []
    return result, written, output


class GeneratorTest(unittest.TestCase):
    def test_refuses_bad_data(self):
        for name, (catalogue, files, expected) in REFUSALS.items():
            with self.subTest(name):
                result, written, _ = run(catalogue, files)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertNotIn("Traceback", result.stderr)
                self.assertIn(expected, result.stderr)
                self.assertEqual(written, [])

    def test_generates_classes_from_good_data(self):
        french = with_text("fr", f"Impossible de démarrer{NB}: {{error}} «{NB}x{NB}» à 10:30, lecteur D:",
                           dict(good_message(), args=[{"name": "error", "type": "String"}],
                                en="Couldn't start: {error}", de="Start fehlgeschlagen: {error}",
                                ja="起動できませんでした：{error}", ko="{error}", th="{error}", vi="{error}",
                                zh="接收服务启动失败：{error}", zh_Hant="接收服務啟動失敗：{error}"))
        files = {"b.json": {"startFailed": french},
                 "a.json": {"navLibrary": without("zh_Hant"), "itemCount": count_message()}}
        result, written, output = run("app", files)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(sorted(written), ["app_localizations.cpp", "app_localizations.h"])
        with open(os.path.join(output, "app_localizations.h"), encoding="utf-8") as file:
            header = file.read()
        # Files in name order, messages in file order; Traditional Chinese overrides only what differs.
        self.assertLess(header.index("navLibrary() const = 0"), header.index("itemCount(int count) const = 0"))
        self.assertLess(header.index("itemCount(int count) const = 0"), header.index("startFailed("))
        hant = header[header.index("class AppLocalizationsZhHant : public AppLocalizationsZh"):]
        self.assertNotIn("navLibrary", hant)
        self.assertIn("itemCount(int count) const override", hant)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
