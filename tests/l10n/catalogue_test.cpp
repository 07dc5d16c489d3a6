/*
 * Checks the translated texts of two sets of catalogues, the main one and the one for nearby
 * devices, both by exact wording and by how catalogues relate to each other. Two tables pair a
 * language and a call with the text it must give, and a loop fetches each row's catalogue by
 * language code and compares. The other tests check rules instead of single texts: what zh_Hant
 * takes over from zh, labels that must agree between the two sets, arguments that must come
 * through unaltered, and the text chosen for an error code. The tests share the two row types but
 * no fixture or state.
 */
#include "app/l10n/peer_error_text.h"
#include "tests/l10n/l10n_test_support.h"

#include <gtest/gtest.h>

#include <functional>

namespace tl {
namespace {

// One row of the main catalogue's table. The call is stored as a function so that methods with
// different parameters fit in one array, each row carrying its own arguments.
struct AppText {
    const char* language;
    // Converting a row's lambda to this type turns its `auto&` into `const AppLocalizations&`. A
    // row can therefore call just the const methods that the base class declares, and a misspelt
    // one fails to compile.
    std::function<QString(const AppLocalizations&)> message;
    // UTF-8 bytes, decoded with QString::fromUtf8 before the comparison.
    const char* expected;
};

// The same row for the nearby catalogue. It needs its own type because the function's parameter
// decides which class the `auto&` lambdas are compiled against, and the two catalogues have
// different base classes.
struct PeerText {
    const char* language;
    std::function<QString(const PeerLocalizations&)> message;
    const char* expected;
};

// Texts as the design gives them in other languages, with {placeholders} filled by these arguments.
TEST(CatalogueTest, mainCatalogueTextsMatchTheGivenTranslations) {
    const AppText cases[] = {
        {"de", [](auto& l) { return l.itemCount(1); }, "1 Objekt"},
        {"fr", [](auto& l) { return l.startFailed("E"); }, "Impossible de démarrer\u202f: E"},
        {"zh", [](auto& l) { return l.startFailed("E"); }, "接收服务启动失败：E"},
        {"zh_Hant", [](auto& l) { return l.startFailed("E"); }, "接收服務啟動失敗：E"},
        {"ja", [](auto& l) { return l.importProgress(3, 10); }, "読み込み中 3/10…"},
        {"ko", [](auto& l) { return l.importProgress(3, 10); }, "3/10 가져오는 중…"},
        {"vi", [](auto& l) { return l.importProgress(3, 10); }, "Đang nhập 3/10…"},
        {"de", [](auto& l) { return l.importProgress(3, 10); }, "Importieren: 3 von 10 …"},
        {"ja", [](auto& l) { return l.transferProgressLine("P", "1 MB", "2 MB"); }, "P · 1 MB/2 MB"},
        {"zh_Hant", [](auto& l) { return l.transferProgressLine("P", "1 MB", "2 MB"); }, "P · 1 MB / 2 MB"},
        {"th", [](auto& l) { return l.transferProgressLine("P", "1 MB", "2 MB"); }, "P · 1 MB จาก 2 MB"},
        {"th", [](auto& l) { return l.transferReceivedLine("P", "5 MB"); }, "P · รับแล้ว 5 MB"},
        {"vi", [](auto& l) { return l.transferReceivedLine("P", "5 MB"); }, "P · Đã nhận 5 MB"},
        {"zh_Hant", [](auto& l) { return l.transferReceivedLine("P", "5 MB"); }, "P · 已接收 5 MB"},
        {"th", [](auto& l) { return l.sessionReceiveStats("2 MB", 4); }, "2 MB/วินาที · รับแล้ว 4 ไฟล์ในรอบนี้"},
        {"ko", [](auto& l) { return l.itemsWaitingOnPhone(7); }, "이 휴대폰에 저장 대기 중인 항목 7개"},
        {"ja", [](auto& l) { return l.itemsWaitingOnPhone(7); }, "7 項目がこのスマートフォンへの保存待ち"},
        {"zh_Hant", [](auto& l) { return l.updateAvailable("2.0"); }, "新版本 2.0"},
        {"fr", [](auto& l) { return l.minutesLabel(15); }, "15 minutes"},
        {"de", [](auto& l) { return l.versionLabel("1.2"); }, "Version 1.2"},
        {"zh_Hant", [](auto& l) { return l.versionLabel("1.2"); }, "版本 1.2"},
        {"de", [](auto& l) { return l.pairRequest("P"); }, "„P“ möchte sich koppeln"},
        {"ko", [](auto& l) { return l.pairRequest("P"); }, "'P'에서 페어링을 요청함"},
        {"zh", [](auto& l) { return l.pairRequest("P"); }, "「P」请求配对"},
        {"ko", [](auto& l) { return l.removeDeviceConfirm("P"); }, "'P'을(를) 제거하겠습니까?"},
        {"zh", [](auto& l) { return l.pairingInstructions("L"); },
         "在手机上的溪岚影匣珍藏里打开「连接电脑」，点「L」；或者用溪岚影匣珍藏扫描下面的二维码。"},
        {"zh_Hant", [](auto& l) { return l.pairingInstructions("L"); },
         "在手機上的溪嵐影匣珍藏裡開啟「連線電腦」，點「L」；或者用溪嵐影匣珍藏掃描下面的 QR Code。"},
        {"th", [](auto& l) { return l.browsersSignedIn(0); }, "ยังไม่มีเบราว์เซอร์เข้าสู่ระบบ"},
        {"th", [](auto& l) { return l.browsersSignedIn(3); }, "เบราว์เซอร์ 3 รายการเข้าสู่ระบบอยู่"},
        {"zh_Hant", [](auto& l) { return l.browsersSignedIn(0); }, "還沒有瀏覽器連上"},
        {"zh_Hant", [](auto& l) { return l.browsersSignedIn(3); }, "已有 3 個瀏覽器連著"},
        {"ja", [](auto& l) { return l.browsersSignedIn(3); }, "3 台のブラウザがサインイン中"},
        {"de", [](auto& l) { return l.browsersSignedIn(0); }, "Noch kein Browser angemeldet"},
        {"zh", [](auto& l) { return l.appTitle(); }, "溪岚影匣珍藏"},
        {"zh_Hant", [](auto& l) { return l.appTitle(); }, "溪嵐影匣珍藏"},
        {"th", [](auto& l) { return l.appTitle(); }, "Brindel Glimmerhold"},
        {"fr", [](auto& l) { return l.privacyTitle(); }, "Confidentialité\u202f: vos photos restent chez vous"},
        {"ja", [](auto& l) { return l.privacyTitle(); }, "プライバシー：写真は家の中だけに"},
        {"zh_Hant", [](auto& l) { return l.privacyTitle(); }, "隱私：照片只在你家裡"},
        {"de", [](auto& l) { return l.exportingLog(); }, "Protokoll wird exportiert …"},
        {"de", [](auto& l) { return l.navLibrary(); }, "Mediathek"},
        {"zh", [](auto& l) { return l.privacyPolicyUrl(); }, "/privacy/"},
        {"zh_Hant", [](auto& l) { return l.privacyPolicyUrl(); }, "/zh-tw/privacy/"},
        {"th", [](auto& l) { return l.privacyPolicyUrl(); }, "/en/privacy/"},
    };
    for (const auto& c : cases) {
        // The catalogue's temporary holder lives until the whole comparison is done, and the row
        // returns its QString by value, so nothing refers to a catalogue that is gone. A failing
        // row doesn't stop the loop; the language is added to its message because the texts alone
        // may not tell which row it was.
        EXPECT_EQ(c.message(*appCatalogue(c.language)), QString::fromUtf8(c.expected)) << c.language;
    }
}

TEST(CatalogueTest, nearbyCatalogueTextsMatchTheGivenTranslations) {
    // The comparison is exact to the character, so texts are better copied than retyped: "can’t"
    // has a curly apostrophe but "Couldn't send" a straight one, and German puts a space before
    // the ellipsis in "Wird gesendet …" where French "Envoi…" has none. Word order differs too:
    // for freeAllowanceCovers(2, 5) Japanese names the 5 first and French the 2.
    const PeerText cases[] = {
        {"ja", [](auto& l) { return l.sentOfTotal(2, 5); }, "5 項目中 2 項目を送信しました"},
        {"ko", [](auto& l) { return l.sentOfTotal(2, 5); }, "5개 중 2개를 보냈습니다"},
        {"ja", [](auto& l) { return l.freeAllowanceCovers(2, 5); }, "今日の無料枠で受信できるのは 5 項目中 2 項目です"},
        {"ko", [](auto& l) { return l.freeAllowanceCovers(2, 5); }, "오늘 무료 한도로 5개 중 2개만 받을 수 있습니다"},
        {"fr", [](auto& l) { return l.freeAllowanceCovers(2, 5); }, "Le quota gratuit du jour couvre 2 éléments sur 5"},
        {"ja", [](auto& l) { return l.transferRate("1", "2", "3"); }, "1 / 2 · 3/秒"},
        {"zh_Hant", [](auto& l) { return l.transferRate("1", "2", "3"); }, "1 / 2 · 3/秒"},
        {"ko", [](auto& l) { return l.transferRate("1", "2", "3"); }, "1 / 2 · 3/초"},
        {"th", [](auto& l) { return l.transferRate("1", "2", "3"); }, "1 / 2 · 3/วินาที"},
        {"vi", [](auto& l) { return l.transferRate("1", "2", "3"); }, "1 / 2 · 3/giây"},
        {"ja", [](auto& l) { return l.itemsToDevice("P", 4); }, "P へ 4 項目"},
        {"ko", [](auto& l) { return l.itemsToDevice("P", 4); }, "P(으)로 4개"},
        {"th", [](auto& l) { return l.itemsToDevice("P", 4); }, "4 รายการถึง P"},
        {"vi", [](auto& l) { return l.itemsToDevice("P", 4); }, "4 mục tới P"},
        {"zh", [](auto& l) { return l.itemsToDevice("P", 4); }, "发给「P」4 项"},
        {"zh_Hant", [](auto& l) { return l.itemsToDevice("P", 4); }, "傳給「P」4 項"},
        {"de", [](auto& l) { return l.itemsToDevice("P", 1); }, "1 Objekt an P"},
        {"fr", [](auto& l) { return l.itemsToDevice("P", 4); }, "4 éléments à P"},
        {"ja", [](auto& l) { return l.receivingFrom("P"); }, "P から受信中"},
        {"zh", [](auto& l) { return l.receivingFrom("P"); }, "正在接收「P」发来的内容"},
        {"de", [](auto& l) { return l.wantsToSendYou("P"); }, "P möchte Ihnen Folgendes senden"},
        {"ko", [](auto& l) { return l.sentItemsShort(3); }, "3개 항목 보냄"},
        {"zh", [](auto& l) { return l.sentItemsShort(3); }, "发出 3 项"},
        {"zh_Hant", [](auto& l) { return l.sentItemsShort(3); }, "傳出 3 項"},
        {"ko", [](auto& l) { return l.sentItems(3); }, "3개 항목을 보냈습니다"},
        {"zh", [](auto& l) { return l.sentItems(3); }, "已发送 3 项"},
        {"zh_Hant", [](auto& l) { return l.sentItems(3); }, "已傳送 3 項"},
        {"ja", [](auto& l) { return l.errorWithCode("x"); }, "エラーが発生しました（x）"},
        {"zh", [](auto& l) { return l.errorWithCode("x"); }, "出错了（x）"},
        {"ja", [](auto& l) { return l.photoCount(2); }, "写真 2 枚"},
        {"ko", [](auto& l) { return l.photoCount(2); }, "사진 2장"},
        {"th", [](auto& l) { return l.photoCount(2); }, "รูปภาพ 2 รูป"},
        {"fr", [](auto& l) { return l.youPrefix("t"); }, "Vous : t"},
        {"ja", [](auto& l) { return l.youPrefix("t"); }, "あなた：t"},
        {"zh", [](auto& l) { return l.youPrefix("t"); }, "你：t"},
        {"fr", [](auto& l) { return l.filesSavedToFolder("F"); },
         "Les fichiers seront enregistrés dans le dossier « F »."},
        {"zh", [](auto& l) { return l.filesSavedToFolder("F"); }, "收到的文件会存到「F」文件夹"},
        {"zh", [](auto& l) { return l.message(); }, "发消息"},
        {"zh_Hant", [](auto& l) { return l.message(); }, "傳訊息"},
        {"fr", [](auto& l) { return l.message(); }, "Message"},
        {"fr", [](auto& l) { return l.devicesOnSameWifiAppearHere(); },
         "Les appareils sur le même Wi‑Fi où Brindel Glimmerhold est ouvert apparaissent ici. Ouvrez-en un pour "
         "lui envoyer des messages ou des fichiers ; pour les photos, sélectionnez-les et choisissez « Envoyer à… ». "
         "L’historique est conservé 30 jours."},
        {"zh_Hant", [](auto& l) { return l.showFiles(); }, "打開資料夾"},
        {"de", [](auto& l) { return l.notNearbyToSendOpenApp(); },
         "Nicht in der Nähe. Öffnen Sie zum Senden Brindel Glimmerhold auf dem anderen Gerät und verbinden Sie es mit "
         "demselben WLAN."},
        {"de", [](auto& l) { return l.downloads(); }, "Downloads"},
        {"de", [](auto& l) { return l.computer(); }, "Computer"},
        {"fr", [](auto& l) { return l.sending(); }, "Envoi…"},
        {"de", [](auto& l) { return l.sending(); }, "Wird gesendet …"},
        {"de", [](auto& l) { return l.close(); }, "Schließen"},
        {"th", [](auto& l) { return l.close(); }, "ปิด"},
        {"zh_Hant", [](auto& l) { return l.close(); }, "關閉"},
        {"vi", [](auto& l) { return l.decline(); }, "Từ chối"},
        {"zh_Hant", [](auto& l) { return l.decline(); }, "拒絕"},
        {"en", [](auto& l) { return l.folderCantBeUsed(); }, "That folder can’t be used. Choose another one."},
        {"en", [](auto& l) { return l.couldntSend(); }, "Couldn't send"},
    };
    for (const auto& c : cases) {
        // A language may have several rows here, so look at the expected text in the failure, not
        // just at the language, to find the row.
        EXPECT_EQ(c.message(*peerCatalogue(c.language)), QString::fromUtf8(c.expected)) << c.language;
    }
}

TEST(CatalogueTest, traditionalChineseInheritsWhatItDoesNotOverride) {
    const auto zh = appCatalogue("zh");
    const auto hant = appCatalogue("zh_Hant");
    // Checks the class itself, since equal texts alone could also come from copies. ASSERT ends
    // the test here if the cast gives null, as the comparisons below would then say little about
    // inheritance.
    ASSERT_NE(dynamic_cast<const AppLocalizationsZh*>(hant.get()), nullptr);
    // The raw pointer comes from a temporary holder, so it is compared within this one expression
    // and not kept.
    ASSERT_NE(dynamic_cast<const PeerLocalizationsZh*>(peerCatalogue("zh_Hant").get()), nullptr);
    // Not overridden: the Simplified text, from a catalogue that still reports itself as zh_Hant.
    EXPECT_EQ(hant->removeDeviceConfirm("P"), zh->removeDeviceConfirm("P"));
    // A literal, unlike the comparisons around it, so this also fails if both catalogues change
    // together.
    EXPECT_EQ(hant->relativeDay(2), "前天");
    EXPECT_EQ(hant->localeName(), "zh_Hant");
    EXPECT_EQ(peerCatalogue("zh_Hant")->view(), peerCatalogue("zh")->view());
    // Overridden: its own.
    EXPECT_NE(hant->appTitle(), zh->appTitle());
    // This only shows that the two differ; the exact wordings, "发消息" and "傳訊息", are rows of the
    // nearby table.
    EXPECT_NE(peerCatalogue("zh_Hant")->message(), peerCatalogue("zh")->message());
}

// Buttons both catalogues name, and buttons a sentence names, read the same wherever they appear.
TEST(CatalogueTest, sharedButtonsReadTheSameEverywhere) {
    // A language added to kLanguages is covered here without further work, while the tables above
    // need new rows for it.
    for (const char* language : kLanguages) {
        const auto app = appCatalogue(language);
        const auto peer = peerCatalogue(language);
        // The two catalogues hold these labels separately, so rewording a button in one of them
        // must be repeated in the other.
        EXPECT_EQ(peer->cancel(), app->cancelButton()) << language;
        EXPECT_EQ(peer->close(), app->closeButton()) << language;
        EXPECT_EQ(peer->change(), app->settingsChangeFolder()) << language;
        // The detail text tells the user which button to click, so it must hold that button's
        // label letter for letter. "H" merely fills the argument that goes in front.
        EXPECT_TRUE(app->libraryReadOnlyDetail("H").contains(app->chooseAgain())) << language;
    }
}

TEST(CatalogueTest, argumentsAreInsertedUnchanged) {
    const auto en = appCatalogue("en");
    // An empty argument leaves the text around it as it is, trailing space included; nothing is
    // trimmed.
    EXPECT_EQ(en->startFailed(""), "Couldn't start: ");
    EXPECT_EQ(en->transferDoneLine("P", "3 MB", ""), "P · 3 MB · ");
    // Arguments that look like placeholders must stay plain text. Chained QString::arg calls would
    // fail this: filling "%1 · %2" with the first argument gives "%1 · {first} · %2", and the
    // second call would then replace the %1 that came in with the argument.
    EXPECT_EQ(en->joinTwo("%1 · {first}", "%2\""), "%1 · {first} · %2\"");
    // Markup and quotes in a device's name are neither escaped nor changed, so code that shows
    // this text as rich text has to escape it itself.
    EXPECT_EQ(en->pairRequest("<b>“x”</b> %1"), "“<b>“x”</b> %1” wants to pair");
    const QString readOnly = en->libraryReadOnlyDetail("Can't write");
    // Section 0 is the part before the first newline, which must be the given reason alone;
    // section 1 onwards is the fixed explanation. The count below makes sure there are exactly
    // these two lines.
    EXPECT_EQ(readOnly.section(u'\n', 0, 0), "Can't write");
    EXPECT_TRUE(readOnly.section(u'\n', 1).startsWith("This app isn't allowed to write"));
    EXPECT_TRUE(readOnly.contains("Click \"Choose again…\" and pick"));
    EXPECT_EQ(readOnly.count(u'\n'), 1);
    EXPECT_EQ(en->backupTotals(1, 2, "3 GB"), "1 items backed up · 2 files · 3 GB");
    EXPECT_EQ(en->tooManyTries(1), "Too many tries. Try again in 1 seconds.");
    // Every language names the platform in its own words.
    for (const char* language : kLanguages) {
        const auto catalogue = appCatalogue(language);
        // Equal texts for two different arguments mean that the name passed in doesn't show in the
        // result.
        EXPECT_EQ(catalogue->keepAwakeSettingsNote("Linux"), catalogue->keepAwakeSettingsNote("Windows")) << language;
    }
}

TEST(CatalogueTest, peerErrorCodesGiveTheirTexts) {
    for (const char* language : kLanguages) {
        const auto catalogue = peerCatalogue(language);
        // Two codes share one text, so the user isn't told which of them occurred.
        EXPECT_EQ(peerErrorText(*catalogue, "unreachable"), peerErrorText(*catalogue, "forbidden_network"));
        EXPECT_EQ(peerErrorText(*catalogue, "cancelled"), catalogue->cancelled());
        // A code without a text of its own falls back to the general error, which shows the code
        // unchanged, spaces and parentheses included.
        EXPECT_EQ(peerErrorText(*catalogue, "weird (code)"), catalogue->errorWithCode("weird (code)"));
    }
    const auto en = peerCatalogue("en");
    EXPECT_EQ(peerErrorText(*en, "rejected"), "Declined by the other device");
    EXPECT_EQ(peerErrorText(*en, "busy_transfer_mode"), "The other device is in Transfer mode. Try again later.");
    EXPECT_EQ(peerErrorText(*en, "outdated"),
              "Brindel Glimmerhold on that device is too old for this. Update it first.");
    // Codes are matched by case: "rejected" has its own text above, but "Rejected" counts as
    // unknown.
    EXPECT_EQ(peerErrorText(*en, "Rejected"), "Something went wrong (Rejected)");
    // An empty code takes the same fallback and leaves the parentheses empty.
    EXPECT_EQ(peerErrorText(*en, ""), "Something went wrong ()");
}

}  // namespace
}  // namespace tl
