// Microsoft Entourage: a new message from a mailto link with the movies attached, which
// the application takes on its command line.
function mail_images(subject, body, count, files, names, captions, cancelTitle) {
    var link = "mailto:?subject=" + encodeURIComponent(subject);
    if (body)
        link += "&body=" + encodeURIComponent(body);
    for (var i = 0; i < files.length; i++)
        link += "&attach=" + encodeURIComponent(files[i]);
    // A mail program that could not be started is the share's failure.
    if (!system.openApplication("entourage.desktop", [link]))
        throw new Error("entourage.desktop could not be started");
    return true;
}
