/*
 * Checks how reduceSignature and signatureName cut a function's signature text down to its
 * qualified name. Two parameterised suites feed both functions the same texts and expect the same
 * result: one suite uses real signature shapes, the other uses odd shapes that must end without
 * reading outside the text. A fixture then logs through TAVERO_LOG from members of shapes::Widget
 * and other functions in shapes. It finds each record by its message and compares the recorded
 * function text and its reduced name.
 */
#include "logmessage.h"
#include "logtestsupport.h"
#include "signature.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace shapes {

// Each member logs one distinct message, so the test can find the record that member produced even
// though building and destroying a Widget also logs.
struct Widget
{
    Widget() { TAVERO_LOG(LogLevel::Debug) << "made"; }
    ~Widget() { TAVERO_LOG(LogLevel::Debug) << "gone"; }
    void generic()
    {
        // A generic lambda, whose signature text carries a number that depends on the rest of the
        // file, so only its reduced name is checked.
        auto print = [](auto value) { TAVERO_LOG(LogLevel::Debug) << value; };
        print("generic");
    }
    void run() { TAVERO_LOG(LogLevel::Debug) << "run"; }
    int count() const
    {
        TAVERO_LOG(LogLevel::Debug) << "count";
        return 0;
    }
    static void shared() { TAVERO_LOG(LogLevel::Debug) << "shared"; }
    virtual void step() { TAVERO_LOG(LogLevel::Debug) << "step"; }
    template <typename T> void take(T) { TAVERO_LOG(LogLevel::Debug) << "take"; }
    bool operator==(const Widget &) const
    {
        TAVERO_LOG(LogLevel::Debug) << "==";
        return true;
    }
    bool operator<(const Widget &) const
    {
        TAVERO_LOG(LogLevel::Debug) << "<";
        return true;
    }
    bool operator>=(const Widget &) const
    {
        TAVERO_LOG(LogLevel::Debug) << ">=";
        return true;
    }
    void operator()(int) { TAVERO_LOG(LogLevel::Debug) << "()"; }
    int operator[](int)
    {
        TAVERO_LOG(LogLevel::Debug) << "[]";
        return 0;
    }
    Widget &operator<<(int)
    {
        TAVERO_LOG(LogLevel::Debug) << "<<";
        return *this;
    }
    operator int() const
    {
        TAVERO_LOG(LogLevel::Debug) << "int";
        return 0;
    }
    void withLambdas()
    {
        // Nested lambdas: both the outer and the inner one reduce to the same
        // "withLambdas::lambda" name.
        auto outer = [](int) {
            TAVERO_LOG(LogLevel::Debug) << "outer";
            [] { TAVERO_LOG(LogLevel::Debug) << "inner"; }();
        };
        outer(1);
    }
    std::vector<int> table(const std::map<int, std::string> &)
    {
        TAVERO_LOG(LogLevel::Debug) << "table";
        return {};
    }
    // Returns a function pointer, so the name sits inside the return type's declarator.
    static void (*handler(int))(double)
    {
        TAVERO_LOG(LogLevel::Debug) << "handler";
        return nullptr;
    }
    const char *&text()
    {
        TAVERO_LOG(LogLevel::Debug) << "text";
        static const char *value = nullptr;
        return value;
    }
};

// A class template; its reduced name drops the template arguments.
template <typename T> struct Box
{
    void open() { TAVERO_LOG(LogLevel::Debug) << "open"; }
};

int freeFunction(int)
{
    TAVERO_LOG(LogLevel::Debug) << "free";
    return 0;
}

// A lambda inside a function template, whose text carries both the template argument and the
// lambda part.
template <typename T> T echo(T value)
{
    [] { TAVERO_LOG(LogLevel::Debug) << "echo lambda"; }();
    return value;
}

} // namespace shapes

namespace {

// signature may be null; name is the result expected from both reduceSignature and signatureName.
struct SignatureCase
{
    const char *signature;
    const char *name;
};

// Lets gtest show the input text in failure messages, printing "(null)" for a null signature
// instead of dereferencing it.
void PrintTo(const SignatureCase &c, std::ostream *os)
{
    *os << '"' << (c.signature ? c.signature : "(null)") << '"';
}

class SignatureReduction : public testing::TestWithParam<SignatureCase> {};

TEST_P(SignatureReduction, KeepsTheQualifiedName)
{
    const SignatureCase &c = GetParam();
    // reduceSignature gives bytes and signatureName a QString; both must agree on every case.
    EXPECT_EQ(reduceSignature(c.signature), QByteArray(c.name));
    EXPECT_EQ(signatureName(c.signature), QString::fromLatin1(c.name));
}

// Texts with calling-convention words, "(void)" and class keywords, and the
// form with a trailing "[with ...]" part and "::<lambda(...)>".
INSTANTIATE_TEST_SUITE_P(
    BothForms, SignatureReduction,
    testing::Values(
        SignatureCase{"void __cdecl Worker::run(void)", "Worker::run"},
        SignatureCase{"void __cdecl Worker::doJob(struct DatabaseJob *)", "Worker::doJob"},
        SignatureCase{"__cdecl A::A(class QObject *)", "A::A"},
        SignatureCase{"bool __cdecl A::f(int) const", "A::f"},
        SignatureCase{"class QList<int> __cdecl A::f(class QMap<class QString,int> const &)",
                      "A::f"},
        SignatureCase{"void __cdecl A<class std::vector<int,class std::allocator<int> > >::f(void)",
                      "A::f"},
        SignatureCase{"void __cdecl A::f<int>(int)", "A::f"},
        SignatureCase{"void (__cdecl *__cdecl A::f(int))(double)", "A::f"},
        SignatureCase{"int *A::f()", "A::f"},
        SignatureCase{"const char *&A::f()", "A::f"},
        SignatureCase{"void A::f(T) [with T = int]", "A::f"},
        SignatureCase{"A::f()::<lambda(int)>", "A::f::lambda"},
        SignatureCase{"bool __cdecl A::operator ==(const class A &) const", "A::operator=="},
        SignatureCase{"bool __cdecl A::operator <(const class A &) const", "A::operator<"},
        SignatureCase{"bool __cdecl A::operator >=(const class A &) const", "A::operator>="},
        SignatureCase{"void __cdecl A::operator ()(int)", "A::operator()"},
        SignatureCase{"class QDebug &__cdecl operator <<(class QDebug &,int)",
                      "class QDebug &__cdecl operator<<"},
        SignatureCase{"class A *__cdecl A::operator ->(void)", "class A *__cdecl A::operator->"},
        SignatureCase{"__cdecl A::operator int(void) const", "A::operatorint"},
        SignatureCase{"auto __cdecl A::f::<lambda_1>::operator ()(void) const",
                      "A::f::::operator()"},
        SignatureCase{"void __cdecl A<int>::operator >(int)", "A"},
        SignatureCase{"A<int>::f", "A<int>::f"},
        SignatureCase{"x::<lambda()>", "x"},
        SignatureCase{"", ""},
        SignatureCase{nullptr, ""}));

// Shapes that the rules above leave in odd states: each must end without
// reading outside the text.
INSTANTIATE_TEST_SUITE_P(
    OddShapes, SignatureReduction,
    testing::Values(
        SignatureCase{"void f(int) [with T = int]", "f"},
        // cut at the leftmost '[' after position 0, even inside the parameters
        SignatureCase{"void f(int[3]) [x]", "void f(int"},
        SignatureCase{"[]", "[]"},
        SignatureCase{"a]", "a]"},
        SignatureCase{"int x", "int x"},  // no parameter list: kept as it is
        SignatureCase{"x::<lambda_1>", "x::<lambda_1>"},
        SignatureCase{"(a))", "(a))"},  // the last ')' closes nothing after position 0
        SignatureCase{"()", "()"},
        SignatureCase{")", ")"},
        SignatureCase{"a)", "a)"},
        SignatureCase{"f()", "f"},
        SignatureCase{"A<B<C>>::f(int)", "A::f"},
        SignatureCase{"X>::f()", "X>::f"},  // a '>' without '<' stays
        SignatureCase{"x<y::f()", "x<y::f"},  // an unmatched '<' stops the walk over the name
        SignatureCase{"void operator new(size_t)", "operatornew"},
        SignatureCase{"x::<lambda(int)>y", "xy"}));  // no parameter list left: no "::lambda"

// Texts that g++ gives, as the log macro passes them: the record carries the
// full text, and the name is what the fallback line shows.
class CompilerSignatures : public LoggingTest
{
protected:
    // Registers one global appender on currentLogger(), so every uncategorised TAVERO_LOG record
    // of these tests is recorded.
    void SetUp() override
    {
        LoggingTest::SetUp();
        currentLogger()->registerAppender(appender("all"));
    }
};


TEST_F(CompilerSignatures, TheMacroPassesTheFullTextAndItReducesToTheName)
{
    using shapes::Widget;
    struct Expectation
    {
        std::function<void()> call;
        const char *message;   // what the function logs
        // Checked only when non-null, because some texts vary between builds.
        const char *fullText;  // as g++ 12 writes it; null when it varies
        const char *name;
    };
    // Each entry pairs a call with the message it logs, the expected full signature text and the
    // name it must reduce to.
    const std::vector<Expectation> expectations = {
        {[] { Widget w; }, "made", "shapes::Widget::Widget()", "shapes::Widget::Widget"},
        {[] { Widget w; }, "gone", "shapes::Widget::~Widget()", "shapes::Widget::~Widget"},
        {[] { Widget().run(); }, "run", "void shapes::Widget::run()", "shapes::Widget::run"},
        {[] { Widget().count(); }, "count", "int shapes::Widget::count() const",
         "shapes::Widget::count"},
        {[] { Widget::shared(); }, "shared", "static void shapes::Widget::shared()",
         "shapes::Widget::shared"},
        {[] { Widget().step(); }, "step", "virtual void shapes::Widget::step()",
         "shapes::Widget::step"},
        {[] { Widget().take(std::string()); }, "take",
         "void shapes::Widget::take(T) [with T = std::__cxx11::basic_string<char>]",
         "shapes::Widget::take"},
        {[] { (void)(Widget() == Widget()); }, "==",
         "bool shapes::Widget::operator==(const shapes::Widget&) const",
         "shapes::Widget::operator=="},
        {[] { (void)(Widget() < Widget()); }, "<",
         "bool shapes::Widget::operator<(const shapes::Widget&) const", "shapes::Widget::operator<"},
        {[] { (void)(Widget() >= Widget()); }, ">=",
         "bool shapes::Widget::operator>=(const shapes::Widget&) const",
         "shapes::Widget::operator>="},
        {[] { Widget()(1); }, "()", "void shapes::Widget::operator()(int)",
         "shapes::Widget::operator()"},
        {[] { Widget()[1]; }, "[]", "int shapes::Widget::operator[](int)",
         "shapes::Widget::operator[]"},
        // As with every operator that ends in '<', the return type stays.
        {[] { Widget() << 1; }, "<<", "shapes::Widget& shapes::Widget::operator<<(int)",
         "shapes::Widget& shapes::Widget::operator<<"},
        {[] { (void)int(Widget()); }, "int", "shapes::Widget::operator int() const",
         "shapes::Widget::operatorint"},
        {[] { Widget().table({}); }, "table",
         "std::vector<int> shapes::Widget::table(const std::map<int, "
         "std::__cxx11::basic_string<char> >&)",
         "shapes::Widget::table"},
        {[] { Widget::handler(1); }, "handler",
         "static void (* shapes::Widget::handler(int))(double)", "shapes::Widget::handler"},
        {[] { Widget().text(); }, "text", "const char*& shapes::Widget::text()",
         "shapes::Widget::text"},
        {[] { Widget().withLambdas(); }, "outer",
         "shapes::Widget::withLambdas()::<lambda(int)>", "shapes::Widget::withLambdas::lambda"},
        {[] { Widget().withLambdas(); }, "inner",
         "shapes::Widget::withLambdas()::<lambda(int)>::<lambda()>",
         "shapes::Widget::withLambdas::lambda"},
        // "shapes::Widget::generic()::<lambda(auto:N)> [with auto:N = const char*]",
        // where g++ numbers N across the whole translation unit.
        {[] { Widget().generic(); }, "generic", nullptr, "shapes::Widget::generic::lambda"},
        {[] { shapes::Box<std::vector<int>>().open(); }, "open",
         "void shapes::Box<T>::open() [with T = std::vector<int>]", "shapes::Box::open"},
        {[] { shapes::freeFunction(1); }, "free", "int shapes::freeFunction(int)",
         "shapes::freeFunction"},
        {[] { shapes::echo(2.5); }, "echo lambda", "shapes::echo<double>(double)::<lambda()>",
         "shapes::echo::lambda"},
    };
    for (const Expectation &e : expectations) {
        SCOPED_TRACE(e.name);
        // Only records added by this call are searched, so an earlier entry that logs the same
        // message cannot match.
        const size_t before = recorder->records().size();
        e.call();
        const std::vector<Record> records = recorder->records();
        // The stream appends a blank after its last item, so the recorded message is the logged
        // text plus ' '.
        const QString message = QString::fromLatin1(e.message) + ' ';
        // Searched by message because a call also records the "made" and "gone" messages of the
        // Widgets it creates.
        auto found = std::find_if(records.begin() + before, records.end(),
                                  [&](const Record &r) { return r.message == message; });
        // ASSERT stops the loop at the first missing record, since the lines after it would
        // dereference the end iterator.
        ASSERT_NE(found, records.end());
        if (e.fullText) {
            EXPECT_EQ(found->function.toStdString(), e.fullText);
        }
        // The name is derived from the recorded text, the same path the fallback line takes.
        EXPECT_EQ(signatureName(found->function), QString::fromLatin1(e.name));
    }
}

} // namespace
