#pragma once

namespace xml {

// Result codes of XMLPullParser::next(), setInput(), appendInput() and
// setReadFunction(). Callers treat every code other than 0 and kNeedMore as
// "the document is not usable".
enum XmlError : int {
    kXmlOk = 0,
    kXmlNeedMore = 2,            // more input needed (not an error for push use)
    kXmlSyntax = 3,              // malformed markup
    kXmlUnexpectedEnd = 4,       // the final input ended inside the document, or before a root
    kXmlBadName = 5,             // a name that breaks the name or QName rules
    kXmlMisplacedMarkup = 6,     // markup where it may not stand (second root, late DOCTYPE, ...)
    kXmlJunkOutsideRoot = 7,     // a character other than white space before or after the root
    kXmlBadEncoding = 8,         // bad byte sequence, or declared encoding not matching the input
    kXmlUnsupportedEncoding = 9, // unsupported encoding
    kXmlBadDeclaration = 10,     // malformed or misplaced XML declaration, reserved PI target
    kXmlCdataEndInText = 11,     // "]]>" in character data
    kXmlLtInAttribute = 12,      // '<' in an attribute value (directly or through an entity)
    kXmlBadChar = 15,            // a character that the version's character classes do not allow
    kXmlConflictingVersion = 21, // a later declaration asks for another version
    kXmlUndeclaredEntity = 24,   // reference to an entity that was never declared
    kXmlRecursiveEntity = 25,    // an entity that refers to itself
    kXmlUnbalancedEntity = 26,   // an entity's replacement text is not balanced content
    kXmlPEInMarkup = 27, // parameter-entity reference inside a declaration of the internal subset
    kXmlUnparsedEntity = 38,            // reference to an unparsed (NDATA) entity
    kXmlExternalEntityInAttribute = 41, // reference to an external entity in an attribute value
    kXmlBadCharRef = 42,                // character reference to a character that is not allowed
    kXmlNoMemory = 52,                  // out of memory
    kXmlTagMismatch = 53,               // end tag not matching the open element
    kXmlUnboundPrefix = 54,             // a prefix that is not bound
    kXmlDuplicateAttribute = 55,        // two attributes with the same (namespace and local) name
    kXmlReservedNamespace = 56,         // misuse of the xml / xmlns prefixes or namespace names
    kXmlBadXmlSpace = 57,               // xml:space other than "preserve" or "default"
    kXmlEntityLimit = 58, // entity expansion nested too deep or produced too much text
};

} // namespace xml
