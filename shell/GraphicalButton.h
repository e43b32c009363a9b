#pragma once
// Image buttons with theme-matched artwork: a button shows one of nine
// images, chosen by whether its window is key, whether it is enabled,
// whether the pointer is over it and whether it is on, under image names
// registered per appearance theme (falling back to the blue theme's).
// GraphicalButton shows whole images; HorzGraphicalButton composes its
// images from left, centre and right parts to any width;
// HorzGraphicalPushButton is a push button with built-in parts and a
// centred title.
#include "platform/loom/views/LMButton.h"
#include "platform/loom/views/LMImage.h"
#include "platform/loom/foundation/LMNotification.h"

#include <map>
#include <string>
#include <string_view>

// The nine state keys.
inline constexpr std::string_view KXOffKey = ".off";
inline constexpr std::string_view KXOffRolloverKey = ".offRollover";
inline constexpr std::string_view KXOffPressedKey = ".offPressed";
inline constexpr std::string_view KXOffBackgroundKey = ".offBackground";
inline constexpr std::string_view KXOnKey = ".on";
inline constexpr std::string_view KXOnRolloverKey = ".onRollover";
inline constexpr std::string_view KXOnPressedKey = ".onPressed";
inline constexpr std::string_view KXOnBackgroundKey = ".onBackground";
inline constexpr std::string_view KXDisabledKey = ".disabled";

// One name per state key, in the order of the keys above; empty for none.
struct KXStateImageNames {
    std::string off, offRollover, offPressed, offBackground, on, onRollover, onPressed, onBackground, disabled;
};

class GraphicalButton : public LMButton {
public:
    explicit GraphicalButton(LMRect frame);
    ~GraphicalButton() override;

    LMRef<LMImage> imageForTheme(std::string_view theme, std::string_view key) const;
    void setImageName(std::string_view name, std::string_view theme, std::string_view key);
    void setImageNamesForTheme(std::string_view theme, KXStateImageNames names);
    // The fill-in rules for missing names, and the cell's highlight and
    // dimming settings they imply.
    void handleMissingImageNames(KXStateImageNames& names);

    LMPoint titleCenterPoint() const noexcept { return mTitleCenterPoint; }
    void setTitleCenterPoint(LMPoint point);

    void drawRect(LMRect dirtyRect) override;
    void setEnabled(bool enabled) override;
    void setState(int32_t state);
    void mouseEntered(LMEvent* event) override;
    void mouseExited(LMEvent* event) override;
    void windowDidBecomeKey(LMNotification* notification);
    void windowDidResignKey(LMNotification* notification);
    void frameDidChange(LMNotification* notification);

    bool needsRebuild() const noexcept { return mNeedsRebuild; }
    void setNeedsRebuild(bool needsRebuild);
    virtual void rebuildImages();
    // The state keys of the image to show and of the pressed image.
    void getAppropriateKey(std::string* key, std::string* alternateKey) const;
    void rebuildTrackingRect();
    LMTrackingRectTag trackingTag() const noexcept { return mTrackingTag; }

    // The names registered, by theme followed by key (and part).
    const std::map<std::string, std::string, std::less<>>& imageNameDict() const noexcept { return mImageNameDict; }

protected:
    std::string nameForKey(std::string_view dictionaryKey) const;
    void storeName(std::string_view name, std::string dictionaryKey);

private:
    void graphicalButtonPrivateInit();
    std::map<std::string, std::string, std::less<>> mImageNameDict;
    LMTrackingRectTag mTrackingTag = 0;
    LMRect mLastRect{};
    LMPoint mTitleCenterPoint{};
    bool mNeedsRebuild = false;
};

class HorzGraphicalButton : public GraphicalButton {
public:
    using GraphicalButton::GraphicalButton;

    // 0 left, 1 centre, 2 right (any other number the centre).
    static std::string finalKeyForTheme(std::string_view theme, std::string_view key, int32_t part);
    LMRef<LMImage> imageForTheme(std::string_view theme, std::string_view key, int32_t part) const;
    void setImageName(std::string_view name, std::string_view theme, std::string_view key, int32_t part);
    void setImageNamesForTheme(std::string_view theme, int32_t part, KXStateImageNames names);
    void rebuildImages() override;
};

class HorzGraphicalPushButton : public HorzGraphicalButton {
public:
    explicit HorzGraphicalPushButton(LMRect frame);
    void rebuildImages() override;
    LMPoint computeTitleCenter() const;

private:
    void initHorzGraphicalPushButton();
};
