/*
 * Follows a picture from an external texture through the registrar to a texture view in a window.
 * The registrar hands out ids and announces marked frames; the view copies a picture by id and
 * keeps it until the next mark. The test texture counts its copies, which shows whether a view
 * asked again.
 */
#include "engine/engine_view.h"
#include "engine/texture_registrar.h"
#include "engine/texture_view.h"
#include "tests/support/patience.h"

#include <QCoreApplication>
#include <QTest>

#include <gmock/gmock.h>

#include <atomic>
#include <mutex>

namespace tl {
namespace {

// A texture whose picture is one colour, changed from the test.
class SolidTexture : public ExternalTexture {
public:
    void setColor(QColor color) {
        std::lock_guard lock(mutex_);
        color_ = color;
    }
    // The lock guards only the colour; the counter is atomic, so tests can read it without the
    // lock.
    QImage copyFrame() override {
        ++copies;
        std::lock_guard lock(mutex_);
        QImage image(8, 8, QImage::Format_ARGB32_Premultiplied);
        image.fill(color_);
        return image;
    }
    std::atomic<int> copies = 0;

private:
    std::mutex mutex_;
    QColor color_ = Qt::red;
};

// The program renders with the software renderer (see engine_view_test.cpp).
using TextureTest = testing::Test;

// Grabbing renders the scene, so the window need not be shown. The middle comes from the image's
// own size, 64 by 64 giving pixel (32, 32), and so holds at any screen scale.
QColor centre(EngineView& view) {
    const QImage image = view.grabWindow();
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

TEST_F(TextureTest, registersMarksAndUnregistersTextures) {
    TextureRegistrar registrar;
    SolidTexture first;
    SolidTexture second;
    EXPECT_EQ(registrar.registerTexture(nullptr), -1);
    const qint64 one = registrar.registerTexture(&first);
    const qint64 two = registrar.registerTexture(&second);
    EXPECT_GE(one, 0);
    EXPECT_NE(one, two);
    EXPECT_EQ(registrar.copyFrame(one).pixelColor(0, 0), QColor(Qt::red));

    std::vector<qint64> marked;
    QObject::connect(&registrar, &TextureRegistrar::frameAvailable, [&](qint64 id) { marked.push_back(id); });
    // Marked from a worker; the wait below allows for a signal that arrives through the event
    // loop.
    std::thread worker([&] { EXPECT_TRUE(registrar.markFrameAvailable(two)); });
    worker.join();
    EXPECT_FALSE(registrar.markFrameAvailable(two + 100));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !marked.empty(); }, tl::test::kPatienceMs));
    EXPECT_THAT(marked, testing::ElementsAre(two));

    int done = 0;
    // The callback has run by the time the call returns, and it runs for an id already gone too,
    // so a caller waiting on it is not left hanging.
    registrar.unregisterTexture(one, [&] { ++done; });
    EXPECT_EQ(done, 1);
    EXPECT_TRUE(registrar.copyFrame(one).isNull());
    EXPECT_FALSE(registrar.markFrameAvailable(one));
    registrar.unregisterTexture(one, [&] { ++done; });
    EXPECT_EQ(done, 2);
    // Ids are not given again.
    EXPECT_GT(registrar.registerTexture(&first), two);
}

TEST_F(TextureTest, aTextureViewShowsTheCurrentPictureOfItsTexture) {
    TextureRegistrar registrar;
    SolidTexture texture;
    EngineView view(&registrar);
    view.resize(64, 64);
    auto* shown = new TextureView;
    view.setRootItem(shown);
    EXPECT_EQ(centre(view), QColor(Qt::white));  // no texture yet

    const qint64 id = registrar.registerTexture(&texture);
    shown->setTextureId(id);
    EXPECT_EQ(centre(view), QColor(Qt::red));

    texture.setColor(Qt::blue);
    // The count shows that the second grab reused the kept picture; the colour alone would not
    // prove that no copy was made.
    const int copies = texture.copies;
    EXPECT_EQ(centre(view), QColor(Qt::red));  // no new picture until one is marked
    EXPECT_EQ(texture.copies, copies);
    registrar.markFrameAvailable(id);
    // Each poll grabs the window again until the mark has reached the view.
    ASSERT_TRUE(QTest::qWaitFor([&] { return centre(view) == QColor(Qt::blue); }, tl::test::kPatienceMs));

    registrar.unregisterTexture(id, {});
    registrar.markFrameAvailable(id);
    shown->setTextureId(-1);
    EXPECT_EQ(centre(view), QColor(Qt::white));
}

}  // namespace
}  // namespace tl
