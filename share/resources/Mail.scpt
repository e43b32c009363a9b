// The desktop's own mail program: a new message with the movies attached,
// through xdg-email, which opens the desktop's default mail application.
function mail_images(subject, body, count, files, names, captions, cancelTitle) {
    var args = ["--subject", subject];
    if (body)
        args.push("--body", body);
    for (var i = 0; i < files.length; i++)
        args.push("--attach", files[i]);
    // A mail program that could not be started is the share's failure.
    if (!system.run("xdg-email", args))
        throw new Error("xdg-email could not be started");
    return true;
}
