// license: the about page's texts.
#include "pageview/license.h"

#include <QVariantMap>

namespace {
enum Kind { Heading, Holder, Paragraph, Lines };

struct Block {
    const char *objectName;
    Kind kind;
    // UTF-8 text; null makes blocks() call contactText() instead.
    const char *text;
};

// Paragraphs open with seven spaces, as an indent that survives any font.
const Block kBlocks[] = {
    {"licenseHeading", Heading, "MIT License"},
    {"copyrightLines", Holder, "Copyright (c)\n2026\nZanbo 开发者"},
    {"licenseGrant", Paragraph,
     "       兹免费许可任何取得本软件及其相关文档(下称“本软件”)副本的人不受限制地处置本软件,"
     "包括但不限于使用、复制、修改、合并、发布、分发、再许可及出售本软件副本的权利,"
     "并可允许获得本软件的人同样行事,但须遵守下列条件:"},
    {"licenseNotice", Paragraph,
     "       本软件的所有副本或其主要部分中,都必须保留上述版权声明和本许可声明。"},
    {"licenseWarranty", Paragraph,
     "       本软件按“现状”提供,不附带任何明示或默示的保证,包括但不限于适销性、"
     "特定用途适用性和不侵权的保证。无论是合同诉讼、侵权诉讼还是其他诉讼,"
     "作者或版权持有人对因本软件、本软件的使用或其他处置而产生或与之相关的任何索赔、"
     "损害或其他责任,概不负责。"},
    {"privacyHeading", Heading, "隐私政策"},
    {"privacyText", Paragraph,
     "       Zanbo 尊重并保护您的隐私,不收集任何个人信息或隐私数据。"
     "本软件用到的第三方服务可能会收集一些匿名数据,用于改进性能和使用体验;"
     "这些服务的隐私政策可能与本软件不同,请在使用前阅读它们的隐私政策。"},
    {"openSourceHeading", Heading, "开源信息"},
    {"openSourceText", Paragraph,
     "       Zanbo 使用 Qt\u00a06 开发,Qt\u00a06 依照 GNU 宽通用公共许可证第\u00a03\u00a0版(LGPLv3)使用。"
     "软件中的图片和声音均由本项目自行制作。"},
    {"contactHeading", Heading, "联系我们"},
    {"contactText", Lines, nullptr},
};

// Labels and values are kept whole on narrow pages: a word joiner between their characters
// forbids a break inside them, a zero-width space after the colon allows one there.
QString keepTogether(const QString &text)
{
    QString out;
    for (int i = 0; i < text.size(); ++i) {
        // No joiner goes before the first character or between the two halves of a surrogate pair,
        // which would split that character. "C++" comes out as five characters, with a joiner in
        // each of its two gaps.
        if (i > 0 && !text.at(i).isLowSurrogate())
            out += QChar(0x2060);
        out += text.at(i);
    }
    return out;
}

QString contactLine(const QString &label, const QString &value)
{
    // The extra joiner ties the colon to the label, so no line can start with the colon. The value
    // is added as given, so the caller decides where it may break.
    return keepTogether(label) + QChar(0x2060) + QLatin1Char(':') + QChar(0x200B) + value;
}

QString contactText()
{
    // Shows as a space but forbids a line break there.
    const QChar nbsp(0x00A0);
    return QStringList{
        contactLine(QStringLiteral("开发者"), QStringLiteral("Zanbo") + nbsp + keepTogether(QStringLiteral("开发者"))),
        contactLine(QStringLiteral("交流群"), QStringLiteral("123456789")),
        // The address may break after its "@" when the page is too narrow for all of it.
        contactLine(QStringLiteral("反馈邮箱"), QStringLiteral("feedback@") + QChar(0x200B) + QStringLiteral("zanbo.example")),
        contactLine(QStringLiteral("软件技术"), keepTogether(QStringLiteral("C++")) + nbsp + QLatin1Char('/') + nbsp
                                                     + keepTogether(QStringLiteral("Qt")) + nbsp + QLatin1Char('6')),
    }.join(QLatin1Char('\n'));
}

int sizeOf(Kind kind)
{
    switch (kind) {
    case Heading: return 20;
    case Holder: return 18;
    case Paragraph:
    case Lines: return 16;
    }
    // Reached only by a value outside the enumerators; without a default label, compilers can warn
    // when a new kind is not handled.
    return 16;
}

int weightOf(Kind kind)
{
    return kind == Heading || kind == Holder ? 700 : 400;
}
} // namespace

QVariantList LicenseTexts::blocks()
{
    QVariantList out;
    for (const Block &b : kBlocks) {
        out.append(QVariantMap{
            {QStringLiteral("objectName"), QString::fromLatin1(b.objectName)},
            {QStringLiteral("text"), b.text ? QString::fromUtf8(b.text) : contactText()},
            {QStringLiteral("size"), sizeOf(b.kind)},
            {QStringLiteral("weight"), weightOf(b.kind)},
        });
    }
    return out;
}
